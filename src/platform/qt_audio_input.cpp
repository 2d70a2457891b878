#include "platform/qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <future>
#include <mutex>

#include "base/log.h"

namespace vigilaro {

namespace {

// At most this much sound waits for the recorder; more means it stopped taking it.
constexpr size_t kMaxBuffered = 8u << 20;

// Where the audio source writes. Runs on the audio thread; Take runs on the recorder's.
class SampleSink : public QIODevice {
public:
    void Take(std::vector<uint8_t>& out, size_t frameBytes) {
        std::lock_guard lock(mutex_);
        const size_t whole = frameBytes ? buffer_.size() / frameBytes * frameBytes : 0;
        out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
    }

protected:
    qint64 readData(char*, qint64) override { return 0; }
    qint64 writeData(const char* data, qint64 size) override {
        std::lock_guard lock(mutex_);
        if (buffer_.size() + static_cast<size_t>(size) <= kMaxBuffered) {
            buffer_.insert(buffer_.end(), data, data + size);
        }
        return size;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> buffer_;
};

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
        frameBytes_ = static_cast<size_t>(format.channels) * 2;

        sink_.open(QIODevice::WriteOnly);
        thread_.start();
        std::promise<bool> started;
        auto result = started.get_future();
        // The source is made, started and later stopped on the audio thread.
        QMetaObject::invokeMethod(
            &context_,
            [this, device, wanted, &started] {
                source_ = new QAudioSource(device, wanted);
                source_->start(&sink_);
                started.set_value(source_->error() == QAudio::NoError);
            },
            Qt::QueuedConnection);
        context_.moveToThread(&thread_);
        const bool ok = result.get();
        if (!ok) {
            Stop();
        }
        return ok;
    }

    void Take(std::vector<uint8_t>& out) override { sink_.Take(out, frameBytes_); }

    void Stop() override {
        if (!thread_.isRunning()) {
            return;
        }
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (source_) {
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
    SampleSink sink_;
    size_t frameBytes_ = 2;
};

}  // namespace

bool QtAudioInputProvider::Present() {
    return !QMediaDevices::defaultAudioInput().isNull();
}

std::unique_ptr<AudioInput> QtAudioInputProvider::Create() {
    return std::make_unique<QtAudioInput>();
}

}  // namespace vigilaro
