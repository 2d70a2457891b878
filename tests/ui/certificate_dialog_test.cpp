// The dialog for a certificate no authority vouches for: what it shows, that Enter declines,
// and that trusting adds the fingerprint to vigilaro.toml.

#include "ui/certificate_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "settings/toml_settings.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

// Builds 32 hex pairs joined by colons, for example 3C:3C:…:3C, the shape of a 32-byte fingerprint
// as the dialog shows it.
std::string Fingerprint(const char* pair) {
    std::string f;
    for (int i = 0; i < 32; ++i) {
        f += std::string(i ? ":" : "") + pair;
    }
    return f;
}

// The refused certificate uses the same fixed fingerprint in every test, with its subject and
// issuer both set to CN=camera.local and the last two strings empty.
TlsOutcome Refusal(TlsFailure failure) {
    TlsOutcome r;
    r.failure = failure;
    r.certificate = {Fingerprint("3C"), "CN=camera.local", "CN=camera.local", "", ""};
    return r;
}

// Joins every label's text one per line, so the checks can search the whole dialog without knowing
// which label holds what.
QString ShownText(const QWidget& w) {
    QString text;
    for (const QLabel* l : w.findChildren<QLabel*>()) {
        text += l->text() + "\n";
    }
    return text;
}

// Runs act on the dialog once it is shown modally.
void WhenShown(std::function<void(CertificateDialog&)> act) {
    // Started before the modal call blocks: the dialog's own event loop then runs the timeouts.
    // Every 10 ms the timer looks for a CertificateDialog as the active modal widget. Once it
    // finds one, it stops and schedules its own deletion before acting, so act runs only once.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = dynamic_cast<CertificateDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*d);
        }
    });
    timer->start(10);
}

TEST(CertificateDialog, ShowsWhoAndTheFingerprintAndSaysWhenItChanged) {
    test::EnsureQApplication();
    for (const bool changed : {false, true}) {
        CertificateDialog d("mail.example.org", Refusal(TlsFailure::Untrusted).certificate,
                            changed);
        const QString text = ShownText(d);
        EXPECT_TRUE(text.contains(QString::fromStdString(Fingerprint("3C")))) << text.toStdString();
        EXPECT_TRUE(text.contains("CN=camera.local"));
        EXPECT_TRUE(text.contains("mail.example.org"));
        EXPECT_EQ(text.contains("has changed"), changed) << text.toStdString();
        // Trust must never be the default button, which is why Return in the next test declines.
        EXPECT_FALSE(d.TrustButton()->isDefault());
    }
}

TEST(CertificateDialog, EnterDeclinesAndTrustAddsTheFingerprint) {
    test::EnsureQApplication();
    test::TempDir dir;
    const std::string path = dir.File("vigilaro.toml");
    WhenShown([](CertificateDialog& d) { test::PressKey(d, Qt::Key_Return); });
    EXPECT_FALSE(AskToTrustCertificate(nullptr, "mail.example.org", Refusal(TlsFailure::Untrusted),
                                       "mail", path));
    // Declining writes nothing, so vigilaro.toml is not even created.
    EXPECT_FALSE(std::filesystem::exists(path));

    WhenShown([](CertificateDialog& d) { d.TrustButton()->click(); });
    // This time the outcome is Changed. Trusting still adds the fingerprint, and it is read back
    // from the mail section of the file.
    EXPECT_TRUE(AskToTrustCertificate(nullptr, "mail.example.org", Refusal(TlsFailure::Changed),
                                      "mail", path));
    ExtraSettings read;
    ReadExtraSettings(path, read, false);
    EXPECT_EQ(read.mail.trustedFingerprints, std::vector<std::string>{Fingerprint("3C")});
}

}  // namespace
}  // namespace vigilaro
