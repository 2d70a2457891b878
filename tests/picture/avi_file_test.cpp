// Clips assembled from pictures, read back by ffprobe and ffmpeg.

#include "picture/avi_file.h"

#include <gtest/gtest.h>
