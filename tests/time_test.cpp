// Stored playing times as frame counts and 90 kHz ticks.
#include <gtest/gtest.h>

#include <cstdint>

#include "kestrel/kestrel.h"

namespace {

// frame_u: the rate code in bits 7-6, BCD frames below.
constexpr uint8_t kPal = 0x40, kNtsc = 0xC0;

TEST(Time, FramesAndTicksOfStoredTimes) {
  struct Case {
    bcd_time_t time;
    int64_t frames;
    int rate;
    int64_t ticks;
  } cases[] = {
      {{0x00, 0x00, 0x10, kNtsc | 0x00}, 300, 30, 900900},
      {{0x01, 0x24, 0x07, kNtsc | 0x09}, 151419, 30, 454711257},
      {{0x00, 0x59, 0x59, kPal | 0x24}, 89999, 25, 323996400},
      {{0x00, 0x00, 0x00, kNtsc | 0x01}, 1, 30, 3003},
      {{0x00, 0x00, 0x00, kPal | 0x01}, 1, 25, 3600},
      {{0x99, 0x59, 0x59, kNtsc | 0x29},
       ((99 * 60 + 59) * 60 + 59) * 30LL + 29,
       30,
       (((99 * 60 + 59) * 60 + 59) * 30LL + 29) * 3003},
      // Nothing at all is 0 frames at no rate, whatever the code.
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0},
      {{0x00, 0x00, 0x00, kNtsc}, 0, 0, 0},
      {{0x00, 0x00, 0x00, 0x80}, 0, 0, 0},
      // Digits that are not decimal, and the two rate codes that mean nothing.
      {{0x0A, 0x00, 0x00, kNtsc}, -1, 0, -1},
      {{0x00, 0xA0, 0x00, kNtsc}, -1, 0, -1},
      {{0x00, 0x00, 0x1F, kPal}, -1, 0, -1},
      {{0x00, 0x00, 0x01, kNtsc | 0x0A}, -1, 0, -1},
      {{0x00, 0x00, 0x01, 0x00}, -1, 0, -1},
      {{0x00, 0x00, 0x01, 0x80 | 0x05}, -1, 0, -1},
  };
  for (const Case &c : cases) {
    int rate = 99;
    EXPECT_EQ(kestrel_time_frames(&c.time, &rate), c.frames)
        << int(c.time.hour) << ":" << int(c.time.minute) << ":" << int(c.time.second) << "."
        << int(c.time.frame_u);
    EXPECT_EQ(rate, c.rate) << int(c.time.second);
    EXPECT_EQ(kestrel_time_pts(&c.time), c.ticks) << int(c.time.second);
  }
}

TEST(Time, TicksOfAFrame) {
  EXPECT_EQ(kestrel_frame_ticks(25), 3600);
  EXPECT_EQ(kestrel_frame_ticks(30), 3003);
  for (int32_t rate : {0, 24, 29, 50, -25}) EXPECT_EQ(kestrel_frame_ticks(rate), 0) << rate;
}

TEST(Time, NullArguments) {
  int rate = 7;
  EXPECT_EQ(kestrel_time_frames(nullptr, &rate), -1);
  EXPECT_EQ(rate, 0);
  EXPECT_EQ(kestrel_time_pts(nullptr), -1);
  const bcd_time_t ten{0x00, 0x00, 0x10, kPal};
  EXPECT_EQ(kestrel_time_frames(&ten, nullptr), 250);
}

}  // namespace
