// Built without OpenCV: the person filter has no detector and says so.

#include "motion/person_filter.h"

namespace vigilaro {

std::unique_ptr<PersonDetector> CreateHogPersonDetector() {
    return nullptr;
}

}  // namespace vigilaro
