#pragma once
// The person filter: after a detection, a people detector looks at the detection picture on a
// worker thread of its own, so the window thread never waits for it. The detector sits behind
// a small interface; the one the program uses is OpenCV's HOG people detector
// (hog_person_detector.cpp, the only file that sees OpenCV).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace vigilaro {

struct PersonBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class PersonDetector {
public:
    virtual ~PersonDetector() = default;
    // The persons found in a packed picture-order buffer (top row first, red, green, blue).
    // Called on the checker's thread only.
    virtual std::vector<PersonBox> Find(const uint8_t* rgb, int32_t width, int32_t height) = 0;
};

// OpenCV's default HOG people detector; null when the program was built without OpenCV.
std::unique_ptr<PersonDetector> CreateHogPersonDetector();

// Draws each box as a two-pixel green frame into a packed picture-order buffer, clipped to it.
void DrawPersonBoxes(uint8_t* rgb, int32_t width, int32_t height,
                     const std::vector<PersonBox>& boxes);

struct PersonCheck {
    std::string picture;
    int persons = -1;  // -1: the picture could not be checked
    std::vector<PersonBox> boxes;
    std::string
        problem;  // why it could not be checked or the boxes not drawn; empty if all went well
};

// Checks a BMP or JPEG file (by its ending); with drawBoxes the boxes are drawn into it and it
// is written back in its own format.
PersonCheck CheckPicture(PersonDetector& detector, const std::string& picture, bool drawBoxes);

// The worker: pictures handed in on the main thread are checked in order on the worker's
// thread; the results are taken up on the main thread's timer.
class PersonChecker {
public:
    explicit PersonChecker(std::unique_ptr<PersonDetector> detector);
    ~PersonChecker();  // the check under way ends, the rest are dropped
    PersonChecker(const PersonChecker&) = delete;
    PersonChecker& operator=(const PersonChecker&) = delete;

    // More than this many waiting pictures: the oldest waiting one is dropped (its result
    // says so), so a burst of detections never piles up work.
    static constexpr size_t kMaxWaiting = 8;
    void Check(const std::string& picture, bool drawBoxes);
    // The next finished check, in the order they were handed in.
    std::optional<PersonCheck> TakeResult();
    // For tests: waits until every picture handed in has its result.
    void WaitIdle();

private:
    struct Job {
        std::string picture;
        bool drawBoxes = false;
    };
    // The worker's loop (on the checker's thread).
    void Run();

    std::unique_ptr<PersonDetector> detector_;
    Mutex mutex_;
    CondVar wake_;
    CondVar idle_;
    std::deque<Job> jobs_ GUARDED_BY(mutex_);
    std::deque<PersonCheck> results_ GUARDED_BY(mutex_);
    bool busy_ GUARDED_BY(mutex_) = false;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: it starts when everything it uses exists
};

}  // namespace vigilaro
