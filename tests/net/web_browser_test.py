#!/usr/bin/python3
"""The web view in a real browser (headless Chromium through chromedriver): log in, the live
picture changes, arming shows in the page and in the program, an event's picture opens, log
out. With VIGILARO_WEB_SCREENSHOTS=DIR the pages are saved there as PNG pictures."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BINARY = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
SHOTS = os.environ.get("VIGILARO_WEB_SCREENSHOTS")
PASSWORD = "correct horse battery"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def shot(driver, name):
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        driver.save_screenshot(os.path.join(SHOTS, name))


with tempfile.TemporaryDirectory() as work:
    env = dict(private_runtime(), HOME=work)
    port = free_port()
    with open(os.path.join(work, "vigilaro.toml"), "w") as f:
        f.write(f'[web]\nenabled = true\nlisten = "127.0.0.1:{port}"\n')
    with open(os.path.join(work, "mask_640x480.bin"), "wb") as f:
        f.write(struct.pack("<hh", 640, 480) + bytes([1]) * (640 * 480))
    subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"), "md_act_protocol=1",
                    "cam_driver_name=Vigilaro Test Camera 7.2"], check=True, env=env, timeout=30)
    subprocess.run([BINARY, "--workdir", work, "web-user", "add", "alice"], input=PASSWORD,
                   text=True, check=True, env=env, timeout=60, capture_output=True)

    log = open(os.path.join(work, "program.log"), "w")
    program = subprocess.Popen([BINARY, "--workdir", work, "--headless", "--test-camera"],
                               env=env, stdout=log, stderr=subprocess.STDOUT)
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                "--ignore-certificate-errors", "--window-size=1024,900",
                f"--user-data-dir={os.path.join(work, 'chromium')}"):
        options.add_argument(arg)
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    # A live picture never finishes loading: the page counts as loaded once its HTML is.
    options.page_load_strategy = "eager"
    driver = None
    try:
        end = time.monotonic() + 30
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        wait = WebDriverWait(driver, 20)
        base = f"https://127.0.0.1:{port}"

        driver.get(base + "/")
        check(driver.current_url.endswith("/login"), f"the page leads to the login: {driver.current_url}")
        shot(driver, "web-login.png")
        driver.find_element(By.ID, "user").send_keys("alice")
        driver.find_element(By.ID, "password").send_keys(PASSWORD)
        started = time.monotonic()
        driver.find_element(By.ID, "login").click()
        wait.until(lambda d: d.find_elements(By.ID, "state"))
        print(f"login (Argon2id check) to the page: {time.monotonic() - started:.2f} s")
        wait.until(lambda d: d.find_element(By.ID, "state").text in ("armed", "disarmed"))
        print(f"login to a filled page: {time.monotonic() - started:.2f} s")
        check(driver.find_element(By.ID, "state").text == "disarmed", "the page shows the state")

        # The live picture: loaded and changing.
        live = driver.find_element(By.ID, "live0")
        wait.until(lambda d: d.execute_script("return arguments[0].naturalWidth", live) == 640)
        first = live.screenshot_as_png
        time.sleep(1.5)
        check(live.screenshot_as_png != first, "the live picture changes")
        shot(driver, "web-cameras.png")

        driver.find_element(By.ID, "arm").click()
        wait.until(lambda d: d.find_element(By.ID, "state").text == "armed")
        cookies = {c["name"]: c["value"] for c in driver.get_cookies()}
        check("vigilaro_session" in cookies, "the session cookie is set")
        status = driver.execute_script(
            "return await (await fetch('/api/status')).json()")
        check(status["detector"] == "armed", f"the program is armed: {json.dumps(status)}")
        driver.find_element(By.ID, "disarm").click()
        wait.until(lambda d: d.find_element(By.ID, "state").text == "disarmed")

        driver.find_element(By.ID, "picture").click()
        link = wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#events a"))[0]
        shot(driver, "web-events.png")
        href = link.get_attribute("href")
        driver.get(href)
        check(driver.execute_script(
            "const i=document.querySelector('img');return i?i.naturalWidth:0") == 640,
            f"the event's picture opens: {href}")

        driver.get(base + "/camera/0")
        wait.until(lambda d: d.execute_script(
            "return document.getElementById('live0').naturalWidth") == 640)
        shot(driver, "web-camera.png")
        driver.find_element(By.ID, "logout").click()
        wait.until(lambda d: d.current_url.endswith("/login"))
        driver.get(base + "/")
        check(driver.current_url.endswith("/login"), "after the logout the pages need a login")
    finally:
        if driver:
            driver.quit()
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        log.close()
    check(program.returncode == 0, f"the program ended cleanly ({program.returncode})")

finish()
