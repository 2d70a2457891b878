// OpenCV's HOG people detector behind the person filter's interface; the only file that sees
// OpenCV.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "base/log.h"
#include "motion/person_filter.h"

namespace vigilaro {

namespace {

class HogPersonDetector : public PersonDetector {
public:
    HogPersonDetector() {
        // OpenCV's own thread pool would spread each check over every core, beside the
        // capture and detection threads; the check runs on its worker alone.
        cv::setNumThreads(0);
        hog_.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }

    // Runs on the checker's thread.
    std::vector<PersonBox> Find(const uint8_t* rgb, int32_t width, int32_t height) override {
        std::vector<PersonBox> found;
        // The default window is 64 x 128: a smaller picture holds no person it can find.
        if (rgb == nullptr || width < 64 || height < 128) {
            return found;
        }
        try {
            const cv::Mat picture(height, width, CV_8UC3, const_cast<uint8_t*>(rgb));
            std::vector<cv::Rect> rects;
            std::vector<double> weights;
            hog_.detectMultiScale(picture, rects, weights, 0, cv::Size(8, 8), cv::Size(), 1.05,
                                  2.0);
            for (const cv::Rect& r : rects) {
                found.push_back({r.x, r.y, r.width, r.height});
            }
        } catch (const cv::Exception& e) {
            LogWarning(LogCategory::Motion, std::string("person check failed: ") + e.what());
        }
        return found;
    }

private:
    cv::HOGDescriptor hog_;
};

}  // namespace

std::unique_ptr<PersonDetector> CreateHogPersonDetector() {
    return std::make_unique<HogPersonDetector>();
}

}  // namespace vigilaro
