"""Every failure is an exception with the tool's message; none crashes."""

from __future__ import annotations

import errno
import io
import subprocess
from pathlib import Path
from typing import Any, List, Tuple

import pytest

import kestrel
from conftest import DATA, TOOL


def tool_message(disc: str) -> str:
    out = subprocess.run([str(TOOL), "info", disc], capture_output=True, text=True)
    assert out.returncode != 0
    return out.stderr.strip().removeprefix("kestrel: ")


@pytest.mark.parametrize(
    "disc",
    [
        "/nonexistent/disc.iso",
        str(DATA.parent),  # a folder without VIDEO_TS
        str(DATA / "sample" / "VIDEO_TS" / "VIDEO_TS.IFO"),
        str(DATA / "sample" / "VIDEO_TS" / "VTS_01_1.VOB"),
    ],
    ids=["missing", "no-video-ts", "ifo", "vob"],
)
def test_not_a_disc_says_what_the_tool_says(disc: str) -> None:
    with pytest.raises(kestrel.NotADisc) as raised:
        kestrel.open(disc)
    assert str(raised.value) == tool_message(disc)


def test_garbage_is_not_a_disc(tmp_path: Path) -> None:
    junk = tmp_path / "junk.iso"
    junk.write_bytes(b"\x5a" * 600 * 2048)
    for source in (junk, io.BytesIO(junk.read_bytes())):
        with pytest.raises(kestrel.NotADisc):
            kestrel.open(source)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        kestrel.open(42)  # type: ignore[arg-type]


class Failing(io.RawIOBase):
    """The sample image, whose reads fail after `good` of them."""

    def __init__(self, data: bytes, good: int) -> None:
        self._f = io.BytesIO(data)
        self.good = good

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._f.seek(offset, whence)

    def tell(self) -> int:
        return self._f.tell()

    def readinto(self, buffer: Any) -> int:
        if self.good <= 0:
            raise OSError(errno.ENETDOWN, "the network went away")
        self.good -= 1
        return self._f.readinto(buffer)


def test_file_object_that_raises_on_open(sample: Path) -> None:
    with pytest.raises(kestrel.Error) as raised:
        kestrel.open(Failing(sample.read_bytes(), 3))
    assert isinstance(raised.value.__cause__, OSError)


def test_file_object_that_raises_mid_read(sample: Path) -> None:
    source = Failing(sample.read_bytes(), 10**6)
    with kestrel.open(source) as disc:
        title = disc.titles[0]
        with title.open() as video:
            assert len(video.read(4096)) == 4096
            source.good = 0
            with pytest.raises(kestrel.ReadError) as raised:
                video.read(65536)
            assert raised.value.errno == errno.ENETDOWN
            assert isinstance(raised.value.__cause__, OSError)
            assert "network went away" in str(raised.value)


def test_logger_receives_messages_and_one_that_raises_fails_the_call(sample: Path) -> None:
    messages: List[Tuple[int, str]] = []
    with kestrel.open(sample, logger=lambda level, text: messages.append((level, text))) as disc:
        with pytest.raises(kestrel.NoSuchTitle) as raised:
            disc.titles[0].open(angle=5)
        assert messages and messages[-1][0] == 1  # an error
        assert messages[-1][1] in str(raised.value)

    def bad(level: int, text: str) -> None:
        raise RuntimeError("logger broke")

    with kestrel.open(sample, logger=bad) as disc:
        with pytest.raises(kestrel.CallbackError) as broke:
            disc.titles[0].open(angle=5)
        assert isinstance(broke.value.__cause__, RuntimeError)
        # the disc still answers after
        assert disc.titles[0].number == 1
    with pytest.raises(kestrel.Error):
        kestrel.open("/nonexistent", logger=bad)


def test_messages_go_to_logging_by_default(sample: Path, caplog: Any) -> None:
    with caplog.at_level("DEBUG", logger="kestrel"):
        with kestrel.open(sample) as disc:
            with pytest.raises(kestrel.NoSuchTitle):
                disc.titles[0].open(angle=5)
    assert any(r.name == "kestrel" and r.levelname == "ERROR" for r in caplog.records)


def test_closed_disc_and_stream_raise(sample: Path) -> None:
    disc = kestrel.open(sample)
    title = disc.titles[0]
    video = title.open()
    disc.close()
    disc.close()  # idempotent
    assert disc.closed
    with pytest.raises(kestrel.ClosedError):
        title.open()
    # A stream opened before keeps its disc: it reads on.
    assert len(video.read(2048)) == 2048
    video.close()
    video.close()
    with pytest.raises(ValueError):
        video.read(2048)
    with kestrel.open(sample) as disc:
        pass
    # What the disc would read now that it is closed raises; what it read
    # while open stays, and it still names itself.
    for read_now in ("titles", "disc_id", "size", "main_feature", "longest_title", "play_all"):
        with pytest.raises(kestrel.ClosedError):
            getattr(disc, read_now)
    with kestrel.open(sample) as disc:
        known = disc.disc_id
    assert disc.disc_id == known
    assert repr(disc) == f"<kestrel.Disc {disc.volume_label!r} {known}>"


def test_no_such_title_or_chapter(sample: Path) -> None:
    with kestrel.open(sample) as disc:
        with pytest.raises(kestrel.NoSuchTitle):
            disc.title(99)
        title = disc.titles[0]
        with pytest.raises(ValueError):
            title.open(chapters=(2, 99))
        with title.open() as video:
            with pytest.raises(ValueError):
                video.seek_chapter(99)
            with pytest.raises(ValueError):
                video.seek_time(10**6)


class Odd:
    """A file object that answers what it should not."""

    def __init__(self, data: bytes, how: str) -> None:
        self._f = io.BytesIO(data)
        self.how = how

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._f.seek(offset, whence)

    def tell(self) -> int:
        return self._f.tell()

    def read(self, n: int) -> Any:
        if self.how == "str":
            return "x" * n
        if self.how == "too-much":
            return b"\0" * (n + 1)
        return memoryview(self._f.read(n))  # bytes by another name: fine


class OddReadinto(Odd):
    def readinto(self, buffer: Any) -> Any:
        if self.how == "count":
            return len(buffer) + 10
        if self.how == "kept":
            self.kept = buffer  # kept past the call
            return self._f.readinto(buffer)
        return "seven"


@pytest.mark.parametrize(
    "make,how",
    [(Odd, "str"), (Odd, "too-much"), (OddReadinto, "count"), (OddReadinto, "text")],
)
def test_file_object_answering_nonsense_is_an_error(sample: Path, make: Any, how: str) -> None:
    with pytest.raises(kestrel.Error) as raised:
        kestrel.open(make(sample.read_bytes(), how))
    assert raised.value.__cause__ is not None


@pytest.mark.parametrize("make,how", [(Odd, "memoryview"), (OddReadinto, "kept")])
def test_file_object_answering_oddly_but_rightly_works(sample: Path, make: Any, how: str) -> None:
    source = make(sample.read_bytes(), how)
    with kestrel.open(source) as disc:
        assert disc.disc_id == "ba24346d1edac1808225195db64ba7c8"
    if how == "kept":
        source.kept[:] = b"\xff" * len(source.kept)  # its own memory: harmless


def test_readinto_takes_only_writable_contiguous_buffers(sample: Path) -> None:
    with kestrel.open(sample) as disc, disc.titles[0].open() as video:
        with pytest.raises((BufferError, TypeError)):
            video.readinto(memoryview(bytearray(8192))[::2])
        with pytest.raises((BufferError, TypeError)):
            video.readinto(b"\0" * 4096)
        assert video.readinto(memoryview(bytearray(8192))[2048:]) == 6144


def test_logger_calling_back_into_its_disc_is_an_error_not_a_deadlock(sample: Path) -> None:
    box: List[kestrel.Disc] = []

    def nosy(level: int, text: str) -> None:
        box[0].title(1).open()  # into the reader that is calling the logger

    with kestrel.open(sample, logger=nosy) as disc:
        box.append(disc)
        with pytest.raises(kestrel.CallbackError) as raised:
            disc.titles[0].open(angle=5)
        assert "called into the reader" in str(raised.value.__cause__)


def test_one_disc_used_on_two_threads_waits_instead_of_crashing(sample: Path) -> None:
    import threading

    from test_stream import extract

    expected = extract(sample, 1)
    got: List[bytes] = []
    with kestrel.open(sample) as disc:
        title = disc.titles[0]

        def read() -> None:
            with title.open() as video:
                chunks = []
                while chunk := video.read(2048):
                    chunks.append(chunk)
                got.append(b"".join(chunks))

        threads = [threading.Thread(target=read) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert got == [expected, expected]
