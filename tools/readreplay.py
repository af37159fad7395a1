#!/usr/bin/python3
"""Prints a zvref replay file: its header, and the robots, both players'
money and the workbenches of one frame (the last by default); or, with
--json, every frame or a range of frames as one JSON object a line.

    tools/readreplay.py REPLAY [FRAME]
    tools/readreplay.py --json REPLAY [FRAMES]

FRAMES is a frame number N, a range FIRST-LAST, or FIRST- (to the end).  A
JSON line holds the frame number and, for player 1 then player 2, the money,
the skipped frames and robots 0 to 3 with their position, load and value
rate:

    {"frame":17,"players":[{"money":200000,"skipped_frames":0,"robots":
     [{"x":20.25,"y":7.75,"carry_id":0,"value_rate":0.0},...]},...]}

Exit code 1, with a message on standard error, for a file that is no replay
and for frames that are not in the replay; also for a replay cut short
inside the frames asked for (by default the last, or all with --json), once
the whole frames that it holds have been printed.

It needs no build of zvref: the Python module of the replay schema is made
from Robot/Replay.proto by the system's protoc into a temporary folder and
imported from there.  Needs the Debian packages protobuf-compiler and
python3-protobuf (scripts/install-deps.sh installs both), and the system's
Python, /usr/bin/python3, which is the one that sees python3-protobuf.

The file: the header's length N as 4 bytes (little-endian), the header
(a Rep message), then every frame (a Frame message) back to back; the
header's length_of_frames gives the length of each.
"""
import importlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Robot", "Replay.proto")
USAGE = "usage: readreplay.py REPLAY [FRAME]  or  readreplay.py --json REPLAY [FRAMES]"
# FRAMES of the JSON mode: N, FIRST-LAST or FIRST-.
RANGE = re.compile(r"(\d+)(-(\d*))?")


class Failure(Exception):
    """Ends the program with its message and exit code 1."""


def fail(text):
    raise Failure(text)


def load_schema(folder):
    """The module that protoc makes from the schema, built into folder."""
    schema_dir, schema_file = os.path.split(os.path.normpath(SCHEMA))
    try:
        subprocess.run(["protoc", f"--proto_path={schema_dir}", f"--python_out={folder}", schema_file],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    except FileNotFoundError:
        fail("protoc not found: install protobuf-compiler (bash scripts/install-deps.sh)")
    except subprocess.CalledProcessError as error:
        fail(f"protoc failed on {SCHEMA}: {error.stderr.strip()}")
    sys.path.insert(0, folder)
    try:
        return importlib.import_module("Replay_pb2")
    except ImportError as error:
        fail(f"{error}: run with /usr/bin/python3, and install python3-protobuf (bash scripts/install-deps.sh)")


class Replay:
    """The header and the raw bytes of each whole frame of a replay file."""

    def __init__(self, schema, path):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as error:
            fail(f"cannot read {path}: {error.strerror}")
        if len(data) < 4:
            fail(f"{path} is too short for a replay file ({len(data)} bytes)")
        size = int.from_bytes(data[:4], "little")
        if 4 + size > len(data):
            fail(f"{path}: the header length {size} runs past the end of the file ({len(data)} bytes)")
        self.schema = schema
        self.path = path
        self.header = self.parse(schema.Rep, data[4:4 + size], "the header")
        # A file cut short keeps the frames that it holds whole.
        self.frames = []
        offset = 4 + size
        for length in self.header.length_of_frames:
            if offset + length > len(data):
                break
            self.frames.append(data[offset:offset + length])
            offset += length
        self.listed = len(self.header.length_of_frames)
        self.size = len(data)
        self.extra_bytes = len(data) - offset if len(self.frames) == self.listed else 0

    @staticmethod
    def parse(message_type, data, what):
        message = message_type()
        try:
            message.ParseFromString(data)
        except Exception as error:  # the library's DecodeError, or worse for garbage
            fail(f"{what} is not readable: {error}")
        return message

    def frame_at(self, index):
        """The frame recorded index-th, from 0."""
        return self.parse(self.schema.Frame, self.frames[index], f"frame {index + 1}")

    def damage(self):
        """What is wrong with the file's frames, or None when they are whole."""
        if len(self.frames) < self.listed:
            whole = len(self.frames)
            last = f"its last whole frame is frame {self.frame_at(whole - 1).frame_id}" if whole else "no frame is whole"
            return f"cut short inside frame {whole + 1} of the {self.listed} its header lists; {last}"
        if self.extra_bytes:
            return f"{self.extra_bytes} bytes longer than its frames"
        return None

    def check_frame_number(self, frame_id):
        """Frames are recorded from 1 in order: frame N is the N-th record."""
        if not 1 <= frame_id <= self.listed:
            fail(f"there is no frame {frame_id}; the replay has {self.listed} frames")
        if frame_id > len(self.frames):
            fail(f"there is no frame {frame_id} in {self.path}: it is {self.damage()}")

    def frame(self, frame_id):
        """The frame with that number: looked for at its place first."""
        self.check_frame_number(frame_id)
        frame = self.frame_at(frame_id - 1)
        if frame.frame_id == frame_id:
            return frame
        for index in range(len(self.frames)):
            frame = self.frame_at(index)
            if frame.frame_id == frame_id:
                return frame
        fail(f"there is no frame {frame_id}; the replay has {len(self.frames)} frames")


def held_materials(needed, byte):
    """The materials held, from the needed-material mask and the frame's byte:
    its bits 1 to 3 are set per input slot, slots in ascending product id."""
    products = [p for p in range(1, 8) if needed & (1 << p)]
    if len(products) > 3:
        return "?"  # type 9 takes all seven: the byte has no room for them
    held = [str(p) for slot, p in enumerate(products) if byte & (2 << slot)]
    return ",".join(held) or "-"


def progress(byte):
    steps = byte >> 4
    return "idle" if steps == 15 else f"{steps}/14"


def print_header(replay):
    header = replay.header
    names = list(header.player_names)
    owners = [wb.owner for wb in header.workbenchs]
    rows = list(header.map_str)
    print(f"file         {replay.path} ({replay.size} bytes)")
    print(f"players      {', '.join(names)}")
    print(f"map          {len(rows)} rows of {len(rows[0]) if rows else 0} cells, "
          f"{header.map_width:g} m x {header.map_height:g} m")
    print(f"workbenches  {len(owners)} ({owners.count(0)} of player 1, {owners.count(1)} of player 2)")
    print(f"frames       {len(replay.frames)}")
    damage = replay.damage()
    if damage:
        print(f"damaged      {damage}")


def print_frame(replay, frame):
    header = replay.header
    names = list(header.player_names)
    print()
    print(f"frame {frame.frame_id}")
    for index, player in enumerate(frame.players):
        name = names[index] if index < len(names) else "?"
        print(f"player {index + 1} {name}: money {player.money}, skipped frames {player.skipped_frames}")
        for robot_id, robot in enumerate(player.robots):
            print(f"  robot {robot_id}: at ({robot.pos.x:.3f}, {robot.pos.y:.3f}) heading {robot.radian:.3f}"
                  f" carrying {robot.carry_id} value rate {robot.value_rate:.4f}")
    print("workbenches")
    states = frame.workbench_frame
    for index, wb in enumerate(header.workbenchs):
        byte = states[index] if index < len(states) else 0
        ready = "product ready" if byte & 1 else "no product"
        print(f"  {index:2d}: player {wb.owner + 1} type {wb.product_id} at ({wb.pos.x:.2f}, {wb.pos.y:.2f}):"
              f" {ready}, held {held_materials(wb.material_bits, byte)}, progress {progress(byte)}")
    image = len(frame.shadow_png)
    print(f"explored-cells image: {f'{image} bytes of PNG' if image else 'none in this frame'}")


def single(value):
    """The shortest decimal that reads back as the same single-precision
    number, as a float: 20.25, not 20.25000000000001 or 6.235000133514404."""
    bits = struct.pack("<f", value)
    for digits in (6, 7, 8):
        shorter = float(f"{value:.{digits}g}")
        if struct.pack("<f", shorter) == bits:
            return shorter
    return float(f"{value:.9g}")


def frame_json(frame):
    players = []
    for player in frame.players:
        robots = [{"x": single(r.pos.x), "y": single(r.pos.y), "carry_id": r.carry_id,
                   "value_rate": single(r.value_rate)} for r in player.robots]
        players.append({"money": player.money, "skipped_frames": player.skipped_frames, "robots": robots})
    return json.dumps({"frame": frame.frame_id, "players": players}, separators=(",", ":"))


def frame_range(text, replay):
    """FIRST and LAST of FRAMES, checked against the frames the header lists."""
    match = RANGE.fullmatch(text)
    if not match:
        fail(f"FRAMES must be a frame number N, a range FIRST-LAST or FIRST-, not '{text}'")
    first = int(match.group(1))
    if match.group(2) is None:
        last = first
    else:
        last = int(match.group(3)) if match.group(3) else replay.listed
    if first > last:
        fail(f"the range '{text}' ends before it begins")
    for frame_id in (first, last):
        if not 1 <= frame_id <= replay.listed:
            fail(f"there is no frame {frame_id}; the replay has {replay.listed} frames")
    return first, last


def print_json(replay, frames):
    first, last = frame_range(frames, replay) if frames is not None else (1, replay.listed)
    for index in range(first - 1, min(last, len(replay.frames))):
        print(frame_json(replay.frame_at(index)))
    if last > len(replay.frames) or (frames is None and replay.damage()):
        fail(f"{replay.path} is {replay.damage()}")


def print_text(replay, frame_text):
    if frame_text is not None:
        try:
            frame_id = int(frame_text)
        except ValueError:
            fail(f"FRAME must be a frame number, not '{frame_text}'")
        replay.check_frame_number(frame_id)
    print_header(replay)
    if replay.frames:
        frame = replay.frame_at(len(replay.frames) - 1) if frame_text is None else replay.frame(frame_id)
        print_frame(replay, frame)
    if frame_text is None and replay.damage():
        fail(f"{replay.path} is {replay.damage()}")


def main(argv):
    args = argv[1:]
    as_json = "--json" in args
    if as_json:
        args.remove("--json")
    if not 1 <= len(args) <= 2 or any(arg.startswith("--") for arg in args):
        fail(USAGE)
    path, frames = args[0], args[1] if len(args) == 2 else None
    with tempfile.TemporaryDirectory(prefix="readreplay.") as folder:
        replay = Replay(load_schema(folder), path)
        if as_json:
            print_json(replay, frames)
        else:
            print_text(replay, frames)


def quiet_stdout():
    """Standard output to /dev/null, so that nothing more is said about a
    reader that has gone (| head) when Python flushes it at exit."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())


def run(argv):
    """The exit code: 1 after a failure's message."""
    try:
        main(argv)
        sys.stdout.flush()
        return 0
    except Failure as failure:
        sys.stdout.flush()  # what was printed comes before the message
        sys.stderr.write(f"readreplay: {failure}\n")
        return 1


if __name__ == "__main__":
    try:
        sys.exit(run(sys.argv))
    except BrokenPipeError:  # the reader has seen enough (| head)
        quiet_stdout()
        sys.exit(0)
    except KeyboardInterrupt:
        quiet_stdout()
        sys.exit(130)
