// MQTT and webhooks: created from vigilaro.toml once startup has read it, and the broker's
// commands, carried out on the window thread's tick like the buttons they stand for.
#include "app/program_controller.h"
#include "base/log.h"
#include "net/mqtt_publisher.h"
#include "net/webhooks.h"
#include "video/vg_camera.h"

namespace vigilaro {

// Each of the two outputs is created only when it does not exist yet, so a repeated call leaves an
// existing publisher or sender alone.
void ProgramController::StartEventsOut() {
    const MqttExtra& m = extraSettings_.mqtt;
    if (m.enabled && !mqtt_) {
        MqttOptions o;
        o.host = m.host;
        o.port = static_cast<int>(m.port);
        o.user = m.user;
        o.password = m.password.plain;
        o.clientId = m.clientId;
        o.prefix = m.prefix;
        o.discovery = m.discovery;
        o.allowAnonymousCommands = m.allowAnonymousCommands;
        o.tls = m.tls;
        // Empty capture slots are skipped. The broker is told the names in slot order.
        for (const auto& cam : cameras_.capture) {
            if (cam) {
                o.cameras.push_back(cam->GetName());
            }
        }
        mqtt_ = std::make_unique<MqttPublisher>(bus_, std::move(o));
    }
    // A webhook without a URL is dropped. If every entry lacks one, webhooks_ stays null and a
    // later call tries again.
    if (!extraSettings_.webhooks.empty() && !webhooks_) {
        WebhookOptions o;
        for (const Webhook& w : extraSettings_.webhooks) {
            if (!w.url.empty()) {
                o.targets.push_back({w.url, w.events, w.secret.plain});
            }
        }
        if (!o.targets.empty()) {
            webhooks_ = std::make_unique<WebhookSender>(bus_, std::move(o));
        }
    }
}

// Does nothing until StartEventsOut has created the publisher. Commands run in the order
// TakeCommands returns them, each through the same handler as its button.
void ProgramController::RunBrokerCommands() {
    if (!mqtt_) {
        return;
    }
    for (MqttCommand c : mqtt_->TakeCommands()) {
        switch (c) {
            case MqttCommand::Arm:
                OnDetectorStart();
                break;
            case MqttCommand::Disarm:
                OnDetectorStop();
                break;
            case MqttCommand::TakePicture:
                OnTakePicture();
                break;
            case MqttCommand::StartRecording:
                OnStartAviRecord();
                break;
            case MqttCommand::StopRecording:
                OnStopAviRecord();
                break;
        }
    }
}

// With no selected camera, the name is the empty string.
std::string ProgramController::CameraName() {
    VG_camera0* cam = cameras_.SelectedCamera();
    return cam ? cam->GetName() : std::string();
}

}  // namespace vigilaro
