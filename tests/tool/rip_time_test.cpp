// The rip's timeline on hand-made packet times: where each packet of a
// title lands when its cells' timestamps start over or jump.
#include "rip_time.h"

#include <gtest/gtest.h>

namespace kestrel::tool {
namespace {

constexpr int64_t kFrame = 3003;  // an NTSC frame in 90 kHz ticks

// Two clips encoded apart, each starting its times at 48003; the second
// plays 60 frames into the title.
const CellTime kFirst{0, 48003};
const CellTime kSecond{60 * kFrame, 48003};

struct Placed {
  bool kept;
  int64_t pts, dts;
  int64_t duration = 0;  // as placed; checked where it may be cut
};

Placed place(Timeline &t, std::size_t track, TrackKind kind, int index, const CellTime &cell,
             int64_t pts, int64_t dts, int64_t duration) {
  const bool kept = t.place(track, kind, index, cell, pts, dts, duration);
  return {kept, pts, dts, duration};
}

TEST(RipTimeline, PicturesKeepTheirPlaceInTheirCell) {
  Timeline t;
  const struct {
    int index;
    CellTime cell;
    int64_t pts, dts;
    Placed want;
  } cases[] = {
      // The first picture at 0; its decoding time a frame before.
      {0, kFirst, 48003, 45000, {true, 0, -kFrame}},
      {0, kFirst, 51006, 48003, {true, kFrame, 0}},
      // The second clip starts its times over: placed at frame 60.
      {1, kSecond, 48003, 45000, {true, 60 * kFrame, 59 * kFrame}},
      // A picture the stream does not time is shown as it is decoded.
      {1, kSecond, kNoTime, 51006, {true, 61 * kFrame, 61 * kFrame}},
      // Decoding times that would not rise are made to.
      {1, kSecond, 54009, 51006, {true, 62 * kFrame, 61 * kFrame + 1}},
  };
  for (const auto &c : cases) {
    const Placed got = place(t, 0, TrackKind::kVideo, c.index, c.cell, c.pts, c.dts, kFrame);
    EXPECT_EQ(got.kept, c.want.kept) << c.pts;
    EXPECT_EQ(got.pts, c.want.pts) << c.pts;
    EXPECT_EQ(got.dts, c.want.dts) << c.pts;
  }
}

TEST(RipTimeline, AudioStartsAtZeroAndRunsOnWithoutGapsOrOverlaps) {
  // Audio that an encoder started 480 ticks before the first picture is
  // never moved onto it: a coded frame, which cannot be cut, is left out,
  // and the next is placed by its own time; samples are cut at 0.
  Timeline coded, pcm;
  EXPECT_FALSE(place(coded, 1, TrackKind::kAudio, 0, kFirst, 47523, 47523, 2880).kept);
  int64_t pts = 47523, dts = 47523, duration = 2880, cut = -1;
  ASSERT_TRUE(pcm.place(1, TrackKind::kAudio, 0, kFirst, pts, dts, duration, &cut));
  EXPECT_EQ(pts, 0);
  EXPECT_EQ(cut, 480);
  EXPECT_EQ(duration, 2400);
  const struct {
    Timeline &timeline;
    int index;
    CellTime cell;
    int64_t pts, duration;
    Placed want;
  } cases[] = {
      // The coded track's first frame kept is where its time says...
      {coded, 0, kFirst, 50403 + 40, 2880, {true, 2440, 2440}},
      // ...and within the cell each packet follows the last, whatever its
      // stamp.
      {coded, 0, kFirst, 53283 - 100, 2880, {true, 5320, 5320}},
      {pcm, 0, kFirst, 50403 + 40, 2880, {true, 2400, 2400}},
      // A new cell's first packet goes where its time says...
      {coded, 1, kSecond, 47523, 2880, {true, 60 * kFrame - 480, 60 * kFrame - 480}},
  };
  for (const auto &c : cases) {
    const Placed got =
        place(c.timeline, 1, TrackKind::kAudio, c.index, c.cell, c.pts, c.pts, c.duration);
    EXPECT_EQ(got.kept, c.want.kept) << c.pts;
    EXPECT_EQ(got.pts, c.want.pts) << c.pts;
    EXPECT_EQ(got.dts, c.want.dts) << c.pts;
  }
  // ...but never over the packet before it: a cell whose audio would start
  // inside the last packet starts after it, or goes when all of it would.
  Timeline u;
  place(u, 1, TrackKind::kAudio, 0, kFirst, 48003, 48003, 2880);  // ends at 2880
  const CellTime early{1000, 48003};
  EXPECT_EQ(place(u, 1, TrackKind::kAudio, 1, early, 48003, 48003, 2880).pts, 2880);
  Timeline v;
  place(v, 1, TrackKind::kAudio, 0, kFirst, 48003, 48003, 2880);
  EXPECT_FALSE(place(v, 1, TrackKind::kAudio, 1, {-5000, 48003}, 48003, 48003, 2880).kept);
}

// A range of chapters that starts inside a stretch of video: its first cell
// carries audio for the pictures before the range, stamped up to 0.65 s
// before the cell's first picture.  Leaving that audio out must not make the
// audio after it run on from 0 (it was 0.65 s late for the whole file): each
// packet is placed by its own time until one is kept.
TEST(RipTimeline, AudioLeftOutBeforeTheFirstPictureDoesNotMoveWhatFollows) {
  const CellTime range{0, 126081};  // the first picture of chapter 2
  for (const bool cuts : {false, true}) {
    SCOPED_TRACE(cuts ? "samples" : "coded frames");
    Timeline t;
    int64_t at = 126081 - 58878;  // the first audio packet of the cell
    int64_t first_kept = -1;
    for (int packet = 0; packet < 40; ++packet, at += 1920) {
      int64_t pts = at, dts = at, duration = 1886, cut = 0;
      const bool kept =
          t.place(1, TrackKind::kAudio, 1, range, pts, dts, duration, cuts ? &cut : nullptr);
      if (!kept) {  // all of it before the picture, or a frame that starts before it
        EXPECT_LE(cuts ? at + 1886 : at + 1, 126081) << packet;
        continue;
      }
      if (first_kept < 0) {
        first_kept = packet;
        // Where its time says, or cut at the picture: never a packet that
        // belongs before it.
        EXPECT_EQ(pts, std::max<int64_t>(at - 126081, 0)) << packet;
        EXPECT_EQ(cut, cuts ? std::max<int64_t>(126081 - at, 0) : 0);
        EXPECT_GT(at + 1886, 126081);
      }
    }
    EXPECT_EQ(first_kept, cuts ? 30 : 31);
  }
}

// A chapter's cell inside one stretch of video carries its times on: its
// first LPCM packet, whose stamp is that of a frame starting inside it, runs
// on from the last packet (no jump), while a cell whose audio starts a whole
// packet or more later is placed by its time.
TEST(RipTimeline, ACellThatCarriesTheAudioOnRunsOn) {
  Timeline t;
  const CellTime chapter{30 * kFrame, 48003 + 30 * kFrame};
  EXPECT_EQ(place(t, 1, TrackKind::kAudio, 0, kFirst, 48003, 48003, 1886).pts, 0);
  EXPECT_EQ(place(t, 1, TrackKind::kAudio, 0, kFirst, 49923, 49923, 1886).pts, 1886);
  // Stamped 148 ticks after where the samples before it end.
  EXPECT_EQ(place(t, 1, TrackKind::kAudio, 1, chapter, 51843 - 34, 51843 - 34, 1886).pts, 3772);
  // A join 100 ms on.
  EXPECT_EQ(place(t, 1, TrackKind::kAudio, 2, chapter, 48003 + 3772 + 1886 + 9000, 0, 1886).pts,
            3772 + 1886 + 9000);
}

TEST(RipTimeline, SubpicturesWrapsAndUntimedCells) {
  Timeline t;
  // A sub-picture shown before the cell's first picture: at 0.
  EXPECT_EQ(place(t, 2, TrackKind::kSubtitle, 0, kFirst, 40000, kNoTime, 0).pts, 0);
  EXPECT_EQ(place(t, 2, TrackKind::kSubtitle, 0, kFirst, 75003, kNoTime, 0).pts, 27000);
  // A cell whose times wrap past 2^33 in the middle.
  const int64_t wrap = int64_t{1} << 33;
  const CellTime near_end{0, wrap - 3003};
  EXPECT_EQ(place(t, 3, TrackKind::kVideo, 0, near_end, 0, kNoTime, kFrame).pts, 3003);
  // A cell whose navigation pack gave no time: its first time seen stands.
  Timeline u;
  const CellTime untimed{9000, -1};
  EXPECT_EQ(place(u, 0, TrackKind::kVideo, 4, untimed, 700000, kNoTime, kFrame).pts, 9000);
  EXPECT_EQ(place(u, 0, TrackKind::kVideo, 4, untimed, 703003, kNoTime, kFrame).pts, 12003);
  // A packet from no cell goes.
  EXPECT_FALSE(place(u, 0, TrackKind::kVideo, -1, untimed, 703003, kNoTime, kFrame).kept);
}

// Nothing runs past the title's last picture: audio is cut there or left
// out, a sub-picture starting there is left out, one shown longer is cut.
TEST(RipTimeline, NothingRunsPastTheTitlesEnd) {
  const int64_t end = 60 * kFrame;
  const struct {
    TrackKind kind;
    int64_t pts, duration;
    Placed want;
  } cases[] = {
      // 48003 is the cell's first picture, at 0.
      {TrackKind::kAudio, 48003 + end - 2880, 2880, {true, end - 2880, end - 2880, 2880}},
      {TrackKind::kAudio, 48003 + end - 1000, 2880, {true, end - 1000, end - 1000, 1000}},
      {TrackKind::kAudio, 48003 + end, 2880, {false, end, end, 2880}},
      {TrackKind::kSubtitle, 48003 + end - 9000, 90000, {true, end - 9000, end - 9000, 9000}},
      {TrackKind::kSubtitle, 48003 + end - 9000, 0, {true, end - 9000, end - 9000, 0}},
      {TrackKind::kSubtitle, 48003 + end, 90000, {false, end, end, 90000}},
  };
  for (const auto &c : cases) {
    Timeline t;  // each audio packet the first of its cell, placed by its time
    t.set_end(end);
    const Placed got = place(t, 0, c.kind, 0, kFirst, c.pts, c.pts, c.duration);
    EXPECT_EQ(got.kept, c.want.kept) << c.pts;
    EXPECT_EQ(got.pts, c.want.pts) << c.pts;
    EXPECT_EQ(got.duration, c.want.duration) << c.pts;
  }
}

// A range that ends inside a stretch of video: the audio of its last
// pictures lies in the next cell's blocks, multiplexed ahead of that cell's
// video.  That audio runs on up to the end; the next cell's pictures and
// sub-pictures stay out, even those timed before the end; a track has
// ended once a packet of it meets the end.
TEST(RipTimeline, TheCellAfterTheRangeGivesOnlyTheAudioBeforeItsEnd) {
  const int64_t end = 60 * kFrame;
  CellTime after{end, 48003 + end};  // its times carry on
  after.past = true;
  Timeline t;
  t.set_end(end);
  // The range's own audio, up to 2880 ticks short of the end's last frame.
  EXPECT_TRUE(place(t, 1, TrackKind::kAudio, 0, kFirst, 48003, 48003, end - 4000).kept);
  EXPECT_FALSE(t.ended(1));
  // Its last frames, from the next cell: run on, the last one cut at the end.
  const Placed carried =
      place(t, 1, TrackKind::kAudio, 1, after, 48003 + end - 4000, 48003 + end - 4000, 2880);
  EXPECT_TRUE(carried.kept);
  EXPECT_EQ(carried.pts, end - 4000);
  const Placed last = place(t, 1, TrackKind::kAudio, 1, after, kNoTime, kNoTime, 2880);
  EXPECT_TRUE(last.kept);
  EXPECT_EQ(last.pts, end - 1120);
  EXPECT_EQ(last.duration, 1120);
  EXPECT_FALSE(t.ended(1));
  EXPECT_FALSE(place(t, 1, TrackKind::kAudio, 1, after, kNoTime, kNoTime, 2880).kept);
  EXPECT_TRUE(t.ended(1));
  EXPECT_FALSE(t.ended(2));  // a track that met nothing
  // The next cell's pictures and sub-pictures, though the same times in the
  // range's own cell are kept.
  EXPECT_FALSE(place(t, 0, TrackKind::kVideo, 1, after, 48003 + end, 48003 + end, kFrame).kept);
  EXPECT_FALSE(place(t, 2, TrackKind::kSubtitle, 1, after, 48003 + end - 9000, kNoTime, 0).kept);
  EXPECT_TRUE(place(t, 0, TrackKind::kVideo, 0, kFirst, 48003, 45000, kFrame).kept);
  EXPECT_TRUE(place(t, 2, TrackKind::kSubtitle, 0, kFirst, 48003 + end - 9000, kNoTime, 0).kept);
}

}  // namespace
}  // namespace kestrel::tool
