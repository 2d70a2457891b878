#include "platform/qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <future>
#include <memory>

#include "base/log.h"

namespace vigilaro {

namespace {

// At most this much sound waits for the recorder; more means it stopped taking it.
constexpr size_t kMaxBuffered = 8u << 20;

// The source's buffer. The back end's default holds up to two seconds, which a stop would
// lose; a tenth of a second keeps sound flowing steadily to the recorder.
constexpr qint64 kSourceBufferUs = 100000;

}  // namespace

void SampleCollector::Collect(QIODevice& device) {
    const QByteArray data = device.readAll();
    std::lock_guard lock(mutex_);
    if (buffer_.size() + static_cast<size_t>(data.size()) <= kMaxBuffered) {
        buffer_.insert(buffer_.end(), data.begin(), data.end());
    }
}

void SampleCollector::Take(std::vector<uint8_t>& out) {
    std::lock_guard lock(mutex_);
    const size_t whole = buffer_.size() / frameBytes_ * frameBytes_;
    out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
}

namespace {

class QtAudioInput : public AudioInput {
public:
    ~QtAudioInput() override { Stop(); }

    bool Start(AudioInputFormat& format) override {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            return false;
        }
        QAudioFormat wanted;
        wanted.setSampleRate(static_cast<int>(format.sampleRate));
        wanted.setChannelCount(format.channels);
        wanted.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(wanted)) {
            wanted = device.preferredFormat();
            wanted.setSampleFormat(QAudioFormat::Int16);
            if (!device.isFormatSupported(wanted)) {
                LogWarning(LogCategory::Video, "the audio input takes no 16-bit sound");
                return false;
            }
        }
        format.sampleRate = static_cast<uint32_t>(wanted.sampleRate());
        format.channels = static_cast<uint16_t>(wanted.channelCount());
        format.bitsPerSample = 16;
        collector_ = std::make_unique<SampleCollector>(static_cast<size_t>(format.channels) * 2);

        thread_.start();
        std::promise<bool> started;
        auto result = started.get_future();
        // The source is made, started and later stopped on the audio thread.
        QMetaObject::invokeMethod(
            &context_,
            [this, device, wanted, &started] {
                source_ = new QAudioSource(device, wanted);
                source_->setBufferSize(wanted.bytesForDuration(kSourceBufferUs));
                // We read from the source (rather than have it write to us), so what it still
                // holds at the stop can be read before it closes.
                input_ = source_->start();
                if (input_) {
                    QObject::connect(input_, &QIODevice::readyRead, &context_,
                                     [this] { collector_->Collect(*input_); });
                }
                started.set_value(input_ && source_->error() == QAudio::NoError);
            },
            Qt::QueuedConnection);
        context_.moveToThread(&thread_);
        const bool ok = result.get();
        if (!ok) {
            Stop();
        }
        return ok;
    }

    void Take(std::vector<uint8_t>& out) override {
        if (collector_) {
            collector_->Take(out);
        } else {
            out.clear();
        }
    }

    void Stop() override {
        if (!thread_.isRunning()) {
            return;
        }
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (source_) {
                    if (input_) {
                        collector_->Collect(*input_);
                        input_ = nullptr;
                    }
                    source_->stop();
                    delete source_;
                    source_ = nullptr;
                }
                context_.moveToThread(nullptr);
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

private:
    QThread thread_;
    QObject context_;
    QAudioSource* source_ = nullptr;
    QIODevice* input_ = nullptr;  // the source's, valid until it stops
    std::unique_ptr<SampleCollector> collector_;
};

}  // namespace

bool QtAudioInputProvider::Present() {
    return !QMediaDevices::defaultAudioInput().isNull();
}

std::unique_ptr<AudioInput> QtAudioInputProvider::Create() {
    return std::make_unique<QtAudioInput>();
}

}  // namespace vigilaro
