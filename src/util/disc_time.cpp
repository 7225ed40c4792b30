// Playing times: the frame count a stored time gives, and its length in
// 90 kHz ticks.
#include <cstdint>
#include <optional>

#include "kestrel/time.h"

namespace kestrel {
namespace {

// Ticks of the 90 kHz clock per frame: 90000 / 25, and 90000 * 1001 / 30000.
constexpr int64_t kTicksPal = 3600;
constexpr int64_t kTicksNtsc = 3003;

std::optional<int> bcd(uint8_t byte) {
  if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return std::nullopt;
  return (byte >> 4) * 10 + (byte & 0x0F);
}

// Frames and rate, or no value.
std::optional<int64_t> count_frames(const bcd_time_t &time, int &rate) {
  rate = 0;
  const auto hours = bcd(time.hour), minutes = bcd(time.minute), seconds = bcd(time.second),
             frames = bcd(time.frame_u & 0x3F);
  if (!hours || !minutes || !seconds || !frames) return std::nullopt;
  const int64_t counted = (int64_t{*hours} * 60 + *minutes) * 60 + *seconds;
  // A time of nothing says nothing of its rate: many discs leave the code 0.
  if (counted == 0 && *frames == 0) return 0;
  const int code = time.frame_u >> 6;
  if (code != 1 && code != 3) return std::nullopt;
  rate = code == 1 ? 25 : 30;
  return counted * rate + *frames;
}

}  // namespace
}  // namespace kestrel

extern "C" {

int64_t kestrel_time_frames(const bcd_time_t *time, int *rate) {
  int found = 0;
  const std::optional<int64_t> frames =
      time != nullptr ? kestrel::count_frames(*time, found) : std::nullopt;
  if (rate != nullptr) *rate = frames ? found : 0;
  return frames.value_or(-1);
}

int64_t kestrel_time_pts(const bcd_time_t *time) {
  int rate = 0;
  const int64_t frames = kestrel_time_frames(time, &rate);
  if (frames < 0) return -1;
  return frames * (rate == 25 ? kestrel::kTicksPal : kestrel::kTicksNtsc);
}

int64_t kestrel_frame_ticks(int32_t rate) {
  return rate == 25 ? kestrel::kTicksPal : rate == 30 ? kestrel::kTicksNtsc : 0;
}

}  // extern "C"
