#!/usr/bin/env python3
"""CPU time per frame of FFmpeg's nearest filters to our stages, single-threaded, 1920x1080.

Each filter runs on raw frames of testsrc2 in the pixel format it works in natively (checked: a
run that needs a conversion filter inserted is refused), timed against the same command with
`-vf null`, in rounds that run every command once in a shuffled order. Per round the filter's cost
is (CPU of the filter run - CPU of the null run) / frames, CPU being user + system time of the
ffmpeg process; printed is the median over the rounds, with the lowest and highest.

Output, one line a filter, tab-separated after comment lines:
    FILTER  PIX_FMT  CPU_MS_MEDIAN  CPU_MS_MIN  CPU_MS_MAX  GRAPH

Usage: ffmpeg_filters.py [--frames N] [--rounds R] [--cpu C] [--only NAME,...]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

W, H = 1920, 1080
# (name, pixel format, filtergraph): the filters scripts/bench-vs-peers.sh sets our stages beside.
FILTERS = [
    ("lutyuv", "yuv444p12le", "lutyuv=y=negval:u=negval:v=negval"),
    ("lutrgb", "rgb24", "lutrgb=r=negval:g=negval:b=negval"),
    ("huesaturation", "rgb24", "huesaturation=hue=30:saturation=0.2"),
]


def command(args, fmt, raw, graph, loglevel="error"):
    pin = ["taskset", "-c", args.cpu] if args.cpu else []
    return pin + ["ffmpeg", "-hide_banner", "-nostdin", "-v", loglevel, "-threads", "1",
                  "-filter_threads", "1", "-filter_complex_threads", "1",
                  "-f", "rawvideo", "-pix_fmt", fmt, "-s", f"{W}x{H}", "-r", "25", "-i", raw,
                  "-vf", graph, "-f", "null", "-"]


def cpu_seconds(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"ffmpeg_filters: failed ({done.returncode}): {' '.join(cmd)}\n{done.stderr[-2000:]}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpu", default="", help="pin every ffmpeg to this CPU (taskset)")
    parser.add_argument("--only", default="", help="comma-separated filter names")
    args = parser.parse_args()
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg_filters: needs ffmpeg (apt-get install ffmpeg)")
    if args.cpu and not shutil.which("taskset"):
        sys.exit("ffmpeg_filters: --cpu needs taskset (util-linux)")
    wanted = [f for f in FILTERS if not args.only or f[0] in args.only.split(",")]
    if not wanted:
        sys.exit(f"ffmpeg_filters: no filter named in --only {args.only}")

    with tempfile.TemporaryDirectory(prefix="tonalith-ffmpeg-filters-") as work:
        raws = {}
        for _, fmt, _ in wanted:
            if fmt in raws:
                continue
            raws[fmt] = os.path.join(work, f"{fmt}.raw")
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                            f"testsrc2=size={W}x{H}:rate=25", "-frames:v", str(args.frames),
                            "-pix_fmt", fmt, "-f", "rawvideo", raws[fmt]], check=True)
        # Each filter on its own format: no conversion filter inserted before it.
        for name, fmt, graph in wanted:
            log = subprocess.run(command(args, fmt, raws[fmt], graph, "verbose"), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
            if log.returncode != 0 or "auto_scale" in log.stderr:
                sys.exit(f"ffmpeg_filters: {name} does not run on {fmt} as it comes")

        runs = [("null", fmt, "null") for fmt in raws] + wanted
        cost = {(name, fmt): [] for name, fmt, _ in wanted}
        for _ in range(args.rounds):
            order = runs[:]
            random.shuffle(order)
            seconds = {(name, fmt): cpu_seconds(command(args, fmt, raws[fmt], graph)) for name, fmt, graph in order}
            for name, fmt, _ in wanted:
                cost[(name, fmt)].append((seconds[(name, fmt)] - seconds[("null", fmt)]) * 1000 / args.frames)

    print(f"# FFmpeg filters, CPU ms per frame over -vf null: {args.frames} frames of {W}x{H}, "
          f"{args.rounds} rounds, one thread{', CPU ' + args.cpu if args.cpu else ''}")
    for name, fmt, graph in wanted:
        c = cost[(name, fmt)]
        print(f"{name}\t{fmt}\t{statistics.median(c):.3f}\t{min(c):.3f}\t{max(c):.3f}\t{graph}")


if __name__ == "__main__":
    main()
