"""kestrel: DVD-Video discs read through libkestrel.

    import kestrel
    with kestrel.open("disc.iso") as disc:
        title = disc.main_feature.title
        print(title.number, title.duration, len(title.chapters))
        with title.open() as video:
            data = video.read()

Threads: a Disc and every TitleStream opened from it belong to one thread at
a time (calls on them from two threads wait for each other).  Different Disc
objects share nothing: to read on several threads, open the disc once per
thread.  Reads release the GIL.
"""

from __future__ import annotations

import io
import json
import logging
import os
from dataclasses import dataclass, field
from fractions import Fraction
from functools import cached_property
from typing import IO, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from . import _kestrel
from ._errors import CallbackError, ClosedError, Error, NoSuchTitle, NotADisc, ReadError

__all__ = [
    "open",
    "commands_text",
    "Disc",
    "MenuUnit",
    "MenuChain",
    "Title",
    "Chapter",
    "Cell",
    "Command",
    "AudioStream",
    "SubpictureStream",
    "MainFeature",
    "TitleStream",
    "Error",
    "NotADisc",
    "NoSuchTitle",
    "ReadError",
    "CallbackError",
    "ClosedError",
]

TICKS_PER_SECOND = 90000

__version__: str = _kestrel.library_version

# The library's levels, as logging's.
_LEVELS = {1: logging.ERROR, 2: logging.WARNING, 3: logging.INFO, 4: logging.DEBUG}

_LOG = logging.getLogger("kestrel")
# A library's logger stays quiet until the program configures logging.
_LOG.addHandler(logging.NullHandler())

Logger = Callable[[int, str], Any]
# A path, or a binary file object with readinto or read, and seek.
Source = Union[str, bytes, "os.PathLike[Any]", IO[bytes], io.RawIOBase, io.BufferedIOBase]


def _language_table() -> Dict[str, Tuple[str, str]]:
    table: Dict[str, Tuple[str, str]] = {}
    try:
        with io.open("/usr/share/iso-codes/json/iso_639-2.json", encoding="utf-8") as f:
            for entry in json.load(f)["639-2"]:
                if "alpha_2" in entry:
                    code = entry.get("bibliographic", entry["alpha_3"])
                    table[entry["alpha_2"]] = (code, entry["name"])
    except (OSError, ValueError, KeyError):
        pass
    return table


_LANGUAGES: Optional[Dict[str, Tuple[str, str]]] = None


def _iso639_2(code: str) -> Optional[str]:
    global _LANGUAGES
    if _LANGUAGES is None:
        _LANGUAGES = _language_table()
    found = _LANGUAGES.get(code)
    return found[0] if found else None


def _dstring(raw: Optional[bytes]) -> Optional[str]:
    """A UDF d-string: a compression id, the characters, and their length
    (with the id) in the last byte."""
    if raw is None:
        return None
    used = raw[-1]
    if raw[0] == 8 and 1 <= used < len(raw):
        return raw[1:used].decode("latin-1")
    if raw[0] == 16 and 1 <= used < len(raw):
        return raw[1:used].decode("utf-16-be", "replace")
    return _text(raw)


def _why_not_a_disc(path: str) -> Optional[str]:
    """What the kestrel tool says of a path that opens as no disc; None when
    the path looks like one and the library's own message says more."""
    if not path:
        return "the disc path is empty; name a disc image, a device or a directory"
    try:
        st = os.stat(path)
    except OSError as e:
        return f"{path}: {os.strerror(e.errno or 0).lower()}"
    if os.path.isdir(path):
        names = {n.upper(): n for n in os.listdir(path)}
        if "VIDEO_TS" not in names:
            return f"{path}: no VIDEO_TS folder here; this is not a DVD-Video directory"
        inside = {n.upper() for n in os.listdir(os.path.join(path, names["VIDEO_TS"]))}
        if not {"VIDEO_TS.IFO", "VIDEO_TS.BUP"} & inside:
            return f"{path}: VIDEO_TS holds no VIDEO_TS.IFO or VIDEO_TS.BUP"
        return None
    del st
    try:
        with io.open(path, "rb") as f:
            head = f.read(12)
    except OSError as e:
        return f"{path}: the disc cannot be read: {os.strerror(e.errno or 0).lower()}"
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.basename(folder).upper() == "VIDEO_TS":
        folder = os.path.dirname(folder)
    instead = f"; give the folder that holds VIDEO_TS: {folder}"
    if head.startswith((b"DVDVIDEO-VMG", b"DVDVIDEO-VTS")):
        return f"{path}: this is an information file of a disc, not a disc{instead}"
    if head.startswith(b"\x00\x00\x01\xba"):
        return f"{path}: this is a video object file of a disc, not a disc{instead}"
    return None


def _text(raw: Optional[bytes]) -> Optional[str]:
    if raw is None:
        return None
    return raw.rstrip(b"\0 ").decode("latin-1")


@dataclass(frozen=True)
class Chapter:
    """A chapter: where it starts and how long it plays, exact."""

    number: int
    program_chain: int
    program: int
    angle_block: bool
    start: Optional[Fraction]  # seconds from the title's start; None: not known
    duration: Optional[Fraction]  # seconds; None: not known
    start_frames: int
    frames: int
    rate: int


@dataclass(frozen=True)
class Cell:
    """A cell of the title's play order at the angle asked for."""

    chapter: int
    program_chain: int
    cell: int
    angle: int
    interleaved: bool
    first_sector: int
    last_sector: int
    start: Fraction
    duration: Optional[Fraction]
    frames: int
    rate: int


@dataclass(frozen=True)
class AudioStream:
    number: int
    stream_id: Optional[int]
    coding: Optional[str]
    language: Optional[str]
    language_iso639_2: Optional[str]
    channels: int
    sample_rate: int
    bits: Optional[int]


@dataclass(frozen=True)
class SubpictureStream:
    number: int
    language: Optional[str]
    language_iso639_2: Optional[str]
    purpose: int
    stream_ids: Dict[str, int]  # display mode ("4:3", "wide", "letterbox", "pan-scan") -> id


@dataclass(frozen=True)
class Command:
    """A navigation command of a title's program chain."""

    program_chain: int
    kind: str  # "pre", "cell" or "post"
    number: int  # from 1, in its list
    bytes: bytes
    text: str


def _seconds(ticks: int) -> Optional[Fraction]:
    return None if ticks < 0 else Fraction(ticks, TICKS_PER_SECOND)


_SUBP_MODES = ("4:3", "wide", "letterbox", "pan-scan")


class Title:
    """A title of the disc, from its information files alone."""

    def __init__(self, disc: "Disc", info: Dict[str, Any], relations: Dict[str, Any]) -> None:
        self._disc = disc
        self._info = info
        self._relations = relations
        self.number: int = info["title"]
        self.title_set: int = info["title_set"]
        self.title_in_set: int = info["title_in_set"]
        self.angles: int = info["angles"]
        self.rate: int = info["rate"]
        self.frames: int = info["frames"]
        self.ticks: int = info["ticks"]
        self.duration: Optional[Fraction] = _seconds(info["ticks"])
        self.chapters: List[Chapter] = [
            Chapter(
                c["number"],
                c["pgcn"],
                c["pgn"],
                c["angle_block"],
                _seconds(c["start_ticks"]),
                _seconds(c["ticks"]),
                c["start_frames"],
                c["frames"],
                c["rate"],
            )
            for c in info["chapters"]
        ]
        self.cells: List[Cell] = [
            Cell(
                c["chapter"],
                c["pgcn"],
                c["cell"],
                c["angle"],
                c["interleaved"],
                c["first_sector"],
                c["last_sector"],
                Fraction(c["start_ticks"], TICKS_PER_SECOND),
                _seconds(c["ticks"]),
                c["frames"],
                c["rate"],
            )
            for c in info["cells"]
        ]
        self.audio: List[AudioStream] = [
            AudioStream(
                a["number"],
                a["stream_id"] if a["stream_id"] >= 0 else None,
                a["coding_name"],
                a["language"] or None,
                _iso639_2(a["language"]),
                a["channels"],
                a["sample_rate"],
                a["bits"] or None,
            )
            for a in info["audio"]
        ]
        self.subpictures: List[SubpictureStream] = [
            SubpictureStream(
                s["number"],
                s["language"] or None,
                _iso639_2(s["language"]),
                s["purpose"],
                {_SUBP_MODES[i]: sid for i, sid in enumerate(s["stream_ids"]) if sid >= 0},
            )
            for s in info["subpictures"]
        ]
        self.video: Optional[Dict[str, Any]] = info["video"]
        self.palette: List[int] = list(info["palette_rgb"])  # 0xRRGGBB
        self.palette_ycrcb: List[int] = list(info["palette_ycrcb"])
        self.sectors: int = relations.get("sectors", 0)
        self.in_disc_order: bool = relations.get("in_disc_order", False)
        self.repeats: List[int] = relations.get("repeats", [])
        self.duplicate_of: List[int] = relations.get("duplicate_of", [])
        self.shuffle_of: List[int] = relations.get("shuffle_of", [])
        self.shares_cells_with: List[int] = relations.get("shares_cells_with", [])
        self.plays_titles: List[int] = relations.get("plays", [])

    @cached_property
    def commands(self) -> List[Command]:
        """The navigation commands of the program chains the title plays, in
        words: each chain's pre commands, cell commands and post commands."""
        self._disc._check()
        out: List[Command] = []
        chains = sorted({c.program_chain for c in self.chapters})
        for chain in chains:
            found = self._disc._reader.chain_commands(self.title_set, chain)
            if found is None:
                continue
            for kind in ("pre", "cell", "post"):
                for index, raw in enumerate(found[kind], 1):
                    out.append(Command(chain, kind, index, raw, commands_text(raw)))
        return out

    def open(self, angle: int = 1, chapters: Optional[Sequence[int]] = None) -> "TitleStream":
        """The title's video in play order, at `angle`; `chapters` (first,
        last) limits it to those chapters."""
        return TitleStream(self._disc, self, angle, chapters)

    def __repr__(self) -> str:
        return f"<kestrel.Title {self.number} {self.duration}s {len(self.chapters)} chapters>"


@dataclass(frozen=True)
class MainFeature:
    """The main feature and why: reached by jumps (and the way there), the
    longest sound title, or the longest."""

    title: Optional[Title]
    rule: str  # "by jumps", "longest sound", "longest", "none"
    by_jumps: bool
    path: List[Dict[str, Any]] = field(default_factory=list)
    reached: List[int] = field(default_factory=list)
    passed_over: int = 0
    longest_sound: int = 0
    in_disc_order: bool = False
    duplicates: List[int] = field(default_factory=list)
    shuffles: List[int] = field(default_factory=list)

    def __repr__(self) -> str:
        number = self.title.number if self.title else None
        return f"<kestrel.MainFeature title {number} ({self.rule})>"


@dataclass
class MenuChain:
    """A program chain of a menu language unit: its number in the unit's
    table (the PGC of extract --menu's "SET:UNIT:PGC"), the menu it is the
    entry of ("root", ... or None), and whether it runs commands alone (no
    cells, no video)."""

    pgc: int
    menu: Optional[str]
    commands_only: bool


@dataclass
class MenuUnit:
    """A menu language unit of the video manager or a title set: its
    language, the kinds of menu it has an entry for ("title", "root",
    "subpicture", "audio", "angle", "chapter") and its chains.  A unit that
    names an earlier unit's table (same_chains_as) lists no chains: they are
    that unit's."""

    unit: int
    language: Optional[str]
    language_iso639_2: Optional[str]
    menus: List[str]
    same_chains_as: Optional[int]
    chains: List[MenuChain]


_RULES = {0: "none", 1: "by jumps", 2: "longest sound", 3: "longest"}


class Disc:
    """An open disc.  A context manager; close() is idempotent.  One thread
    at a time (see the module's documentation)."""

    def __init__(self, source: Source, logger: Optional[Logger]) -> None:
        if logger is None:

            def forward(level: int, message: str) -> None:
                _LOG.log(_LEVELS.get(level, logging.DEBUG), "%s", message)

            logger = forward
        if isinstance(source, (str, bytes, os.PathLike)):
            path = os.fsdecode(source)
            why = _why_not_a_disc(path)
            if why is not None:
                raise NotADisc(why)
            try:
                self._reader = _kestrel.Reader(path, None, logger)
            except NotADisc as e:
                raise NotADisc(f"{path}: not a DVD-Video disc: {e}") from None
        else:
            if not (hasattr(source, "read") or hasattr(source, "readinto")) or not hasattr(
                source, "seek"
            ):
                raise TypeError("source: a path or a binary file object with read and seek")
            self._reader = _kestrel.Reader(None, source, logger)
        self._name = self._source_name(source)
        # What naming the disc takes: its labels and the video manager.  The
        # rest (the identifier, the size, the titles and how they relate)
        # reads more of the disc, and is read when it is first asked for.
        try:
            self._facts = self._reader.facts()
        except NotADisc as e:
            self._reader.close()
            raise NotADisc(self._not_a_disc(source, e)) from None
        except BaseException:
            self._reader.close()
            raise
        self._source = source
        facts = self._facts
        self.volume_label: Optional[str] = _text(facts["udf_volume_identifier"])
        self.volume_set: Optional[str] = _dstring(facts["udf_volume_set_identifier"])
        self.iso_volume_set: Optional[str] = _text(facts["iso_volume_set_identifier"])
        self.provider: str = _text(facts["provider"]) or ""
        self.regions: List[int] = [
            r for r in range(1, 9) if not (facts["category"] >> (15 + r)) & 1
        ]

    @staticmethod
    def _not_a_disc(source: Any, error: Exception) -> str:
        name = os.fsdecode(source) if isinstance(source, (str, bytes, os.PathLike)) else "the stream"
        return f"{name}: not a DVD-Video disc: {str(error).splitlines()[-1]}"

    @cached_property
    def disc_id(self) -> Optional[str]:
        """The disc identifier (hex): a digest of its information files."""
        self._check()
        found = self._reader.disc_id()
        return found.hex() if found else None

    @cached_property
    def size(self) -> int:
        """The bytes of the disc's DVD-Video files."""
        self._check()
        return int(self._reader.size(self._facts["title_sets"]))

    @cached_property
    def _titles(self) -> Dict[str, Any]:
        self._check()
        try:
            titles: Dict[str, Any] = self._reader.titles()
        except NotADisc as e:
            raise NotADisc(self._not_a_disc(self._source, e)) from None
        return titles

    @property
    def longest_title(self) -> int:
        """The title that plays longest (the first of equals); 0 for none."""
        return int(self._titles["longest_title"])

    @staticmethod
    def _source_name(source: Any) -> str:
        # What info()'s "disc" says: a path as it was given, as the tool
        # names the disc it was given; for a file object its name (a file
        # opened by path has one), or "" when it has none.
        if isinstance(source, (str, bytes, os.PathLike)):
            return os.fsdecode(source)
        name = getattr(source, "name", None)
        if isinstance(name, (str, bytes, os.PathLike)):
            return os.fsdecode(name)
        return ""

    def info(self) -> Dict[str, Any]:
        """The document `kestrel info --json` writes for this disc (its
        schema kestrel-info/2), made by the tool's own code; "disc" is the
        path as given, or a file object's name ("" for none).  Only in the
        package built with the project (cmake): pip's build raises Error."""
        self._check()
        document: Dict[str, Any] = json.loads(self._reader.info_text(self._name))
        return document

    def _check(self) -> None:
        if self._reader.closed:
            raise ClosedError("the disc is closed")

    @property
    def closed(self) -> bool:
        return bool(self._reader.closed)

    def close(self) -> None:
        self._reader.close()

    def __enter__(self) -> "Disc":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @cached_property
    def titles(self) -> List[Title]:
        self._check()
        out = []
        for relations in self._titles["titles"]:
            info = self._reader.title_info(relations["number"], 1)
            out.append(Title(self, info, relations))
        return out

    def title(self, number: int) -> Title:
        for t in self.titles:
            if t.number == number:
                return t
        raise NoSuchTitle(f"the disc has no title {number}")

    @cached_property
    def main_feature(self) -> MainFeature:
        m = self._titles["main_feature"]
        if m is None or m["title"] == 0:
            return MainFeature(None, "none", False)
        title = self.title(m["title"])
        path: List[Dict[str, Any]] = []
        if m["target"] >= 0:
            path = self._titles["targets"][m["target"]]["steps"]
        return MainFeature(
            title,
            _RULES.get(m["rule"], "none"),
            m["rule"] == 1,
            path,
            m["reached"],
            m["passed_over"],
            m["longest_sound"],
            title.in_disc_order,
            title.duplicate_of,
            title.shuffle_of,
        )

    @cached_property
    def menus(self) -> Dict[int, List[MenuUnit]]:
        """The menus per title set: 0 for the video manager's, then each
        title set whose information file reads, its menu language units."""
        self._check()
        out: Dict[int, List[MenuUnit]] = {}
        for number in range(0, self._facts["title_sets"] + 1):
            units = self._reader.menu_units(number)
            if units is None:
                continue
            out[number] = [
                MenuUnit(
                    u["unit"],
                    u["language"] or None,
                    _iso639_2(u["language"]),
                    list(u["menus"]),
                    u["shares"] or None,
                    [MenuChain(c["pgc"], c["menu"], c["cells"] == 0) for c in u["chains"]],
                )
                for u in units
            ]
        return out

    @property
    def play_all(self) -> Dict[int, List[int]]:
        """Titles that play other titles in a row (a disc of episodes'
        "play all"): title number -> the titles it plays."""
        return {t["number"]: t["plays"] for t in self._titles["titles"] if t["plays"]}

    @property
    def jumps(self) -> List[Dict[str, Any]]:
        """The titles first play and the title menu lead to, with the way."""
        return list(self._titles["targets"])

    def __repr__(self) -> str:
        # The identifier where it has been read: a closed disc reads nothing.
        return f"<kestrel.Disc {self.volume_label!r} {self.__dict__.get('disc_id', '...')}>"


class TitleStream(io.RawIOBase):
    """A title's video, its blocks in play order: a readable raw binary file.
    readinto fills the caller's buffer in place, with the GIL released.
    Not seekable by byte: seek_chapter and seek_time go to a chapter or a
    time.  One thread at a time, with its Disc."""

    def __init__(
        self, disc: Disc, title: Title, angle: int, chapters: Optional[Sequence[int]]
    ) -> None:
        super().__init__()
        disc._check()
        self._disc = disc  # keeps the reader and its callbacks alive
        self.title = title
        self._stream = disc._reader.open_title(title.number, angle)
        self._last_chapter: Optional[int] = None
        if chapters is not None:
            first, last = (chapters, chapters) if isinstance(chapters, int) else tuple(chapters)
            if not 1 <= first <= last <= len(title.chapters):
                self._stream.close()
                raise ValueError(f"chapters {first}-{last}: the title has {len(title.chapters)}")
            if first > 1:
                self._stream.seek_chapter(first)
            if last < len(title.chapters):
                self._last_chapter = last

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        """Up to `size` bytes (all that is left for -1); b"" at the end."""
        return super().read(size) or b""

    def readall(self) -> bytes:
        return super().readall() or b""

    def readinto(self, buffer: Any) -> int:
        # Straight into the module, which fills the buffer in place with the
        # GIL released (and raises ClosedError for a closed stream).
        if self._last_chapter is None:
            n: int = self._stream.readinto(buffer)
            return n
        if self._stream.closed:
            raise ClosedError("the title stream is closed")
        pos = self._stream.position()
        if pos is None or pos["chapter"] > self._last_chapter:
            return 0
        return self._readinto_limited(buffer)

    def _readinto_limited(self, buffer: Any) -> int:
        # Block by block up to the end of the last chapter asked for.
        view = memoryview(buffer).cast("B")
        done = 0
        while done + 2048 <= len(view):
            pos = self._stream.position()
            if pos is None or pos["chapter"] > (self._last_chapter or 0):
                break
            n = self._stream.readinto(view[done : done + 2048])
            if n == 0:
                break
            done += n
        if done == 0 and len(view) < 2048:
            return int(self._stream.readinto(view))
        return done

    def close(self) -> None:
        # Also for a stream whose opening failed, closed when collected.
        stream = getattr(self, "_stream", None)
        if stream is not None:
            stream.close()
        super().close()

    def seek_chapter(self, chapter: int) -> None:
        self._stream.seek_chapter(chapter)

    def seek_time(self, seconds: Union[int, float, Fraction]) -> None:
        self._stream.seek_time(int(Fraction(seconds) * TICKS_PER_SECOND))

    @property
    def position(self) -> Optional[Dict[str, Any]]:
        """Chapter, cell, sector and elapsed time (seconds, exact) of the
        next block; None at the end."""
        pos = self._stream.position()
        if pos is not None and pos["rate"]:
            frame = Fraction(3003, 90000) if pos["rate"] == 30 else Fraction(1, 25)
            pos["elapsed"] = pos["stream_frames"] * frame
        return pos

    @property
    def angle(self) -> int:
        pos = self._stream.position()
        return int(pos["angle"]) if pos else 0

    @angle.setter
    def angle(self, value: int) -> None:
        self._stream.set_angle(value)


def open(source: Source, *, logger: Optional[Logger] = None) -> Disc:
    """Opens a disc: a path (an image, a device, a folder holding VIDEO_TS)
    or a binary file object with readinto or read, and seek.  `logger`, a
    callable (level, message), receives the library's messages (level 1
    error, 2 warning, 3 info, 4 debug); without it they go to the logging
    logger "kestrel".  Raises NotADisc when the source is no disc."""
    return Disc(source, logger)


def commands_text(command: bytes) -> str:
    """A navigation command of 8 bytes, in words."""
    return str(_kestrel.commands_text(bytes(command)))
