#!/usr/bin/env python3
"""Figures of the document library, measured on kvrscan with the virtual scanner.

  bench/document-figures.py KVRSCAN [SAMPLE_TEXT_PAGE]

1. A 30-page grey batch (A4, 200 dpi) into one PDF and into 30 PNM files:
   bytes the process wrote (wchar of /proc/PID/io, read as the last page is
   reported), resident memory (VmRSS) at pages 3 and 30, and what pages 2
   and 30 cost: the process's CPU time (all its threads, read from its CPU
   clock) and the wall time from one "Scanned page" line to the next, each
   the median over RUNS batches (environment DOCUMENT_BATCH_RUNS, default 5),
   so that a page slowed by other work on the machine does not count.
2. A 5-page --ocr batch of the sample text page with the virtual scanner at
   its real speed, against the same batch without --ocr (its scanning time)
   and one page's OCR time.
3. Debian's ocrmypdf on the PDF of that batch without --ocr, beside our
   --ocr run: time from the last page's scan to the finished file, file size,
   words recovered (pdftotext against the words printed on the page).
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

KVRSCAN = os.path.abspath(sys.argv[1])
SAMPLE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
PRINTED = [
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Every morning the baker opens his shop before the sun rises over",
    "the hills, and the smell of fresh bread fills the quiet street.",
    "Children walk past on their way to school, carrying books and",
    "small boxes of lunch, while their parents hurry towards the station.",
    "A letter arrived yesterday from an old friend who lives abroad.",
    "She wrote about her garden, the weather, and a long journey by",
    "train through mountains covered with snow and dark green forests.",
    "Please keep this document with your other important papers, so",
    "that you can find it again when you need it in a few years.",
]


def proc_value(pid, name, key):
    try:
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def process_cpu_clock(pid):
    """The CPU-time clock of process `pid` (all its threads), as
    clock_getcpuclockid gives it on Linux."""
    return ((~pid) << 3) | 2


def run(arguments, directory, environment):
    """Runs kvrscan; returns per-page start/end times, wchar, RSS and the
    process's CPU time per page, and the time the process ended."""
    env = dict(os.environ, **environment)
    began = time.monotonic()
    child = subprocess.Popen([KVRSCAN] + arguments, cwd=directory, env=env,
                             stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    clock = process_cpu_clock(child.pid)
    pages = {}
    for line in child.stderr:
        now = time.monotonic() - began
        m = re.match(r"Scanning page (\d+)", line)
        if m:
            pages.setdefault(int(m.group(1)), {})["start"] = now
        m = re.match(r"Scanned page (\d+)", line)
        if m:
            page = pages.setdefault(int(m.group(1)), {})
            page["end"] = now
            try:
                page["cpu"] = time.clock_gettime(clock)
            except OSError:
                page["cpu"] = float("nan")
            page["wchar"] = proc_value(child.pid, "io", "wchar")
            page["rss"] = proc_value(child.pid, "status", "VmRSS")
    child.wait()
    ended = time.monotonic() - began
    if child.returncode != 0:
        sys.exit(f"kvrscan {' '.join(arguments)} failed: {child.returncode}")
    return pages, ended


def words(text):
    return [re.sub(r"[^a-z0-9]", "", w.lower()) for w in text.split() if re.sub(r"[^a-z0-9]", "", w.lower())]


def recovered(pdf):
    text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
    found = {}
    for w in words(text):
        found[w] = found.get(w, 0) + 1
    printed = words(" ".join(PRINTED))
    pages = max(1, text.count("\f"))
    hits = 0
    for w in printed * pages:
        if found.get(w, 0) > 0:
            found[w] -= 1
            hits += 1
    return hits / (len(printed) * pages)


def fitted_growth(runs, key):
    """A straight line fitted (least squares) to every page's cost in every
    run, pages 2 to 30: its values at pages 2 and 30. Single pages vary with
    the machine's load; the line shows what grows with the page number."""
    points = [(n, pages[n][key] - pages[n - 1][key]) for pages in runs for n in range(2, 31)]
    mean_n = statistics.fmean(n for n, _ in points)
    mean_c = statistics.fmean(c for _, c in points)
    slope = (sum((n - mean_n) * (c - mean_c) for n, c in points) /
             sum((n - mean_n) ** 2 for n, _ in points))
    return mean_c + slope * (2 - mean_n), mean_c + slope * (30 - mean_n)


def page_costs(runs, key):
    """Per page, the median over the runs of `key`'s growth from the line
    that ended the page before to the one that ended this page."""
    costs = {}
    for pages in runs:
        for n in range(2, 31):
            costs.setdefault(n, []).append(pages[n][key] - pages[n - 1][key])
    return {n: statistics.median(values) for n, values in costs.items()}


def batch_figures():
    grey = ["--mode", "Gray", "--resolution", "200", "--batch", "--batch-count", "30"]
    env = {"KVRSCAN_SIMULATOR": "1"}
    repetitions = int(os.environ.get("DOCUMENT_BATCH_RUNS", "5"))
    with tempfile.TemporaryDirectory() as d:
        pnm, _ = run(grey + ["--batch=page%02d.pnm"], d, env)
        pdfs = [run(grey + ["-o", "doc.pdf"], d, env)[0] for _ in range(repetitions)]
        size = os.path.getsize(os.path.join(d, "doc.pdf"))
    pdf = pdfs[-1]
    print("30-page grey A4 batch at 200 dpi (virtual scanner, fast pacing):")
    print(f"  bytes written: PDF {pdf[30]['wchar'] / 1e6:.1f} MB, PNM {pnm[30]['wchar'] / 1e6:.1f} MB,"
          f" ratio {pdf[30]['wchar'] / pnm[30]['wchar']:.3f} (file {size / 1e6:.1f} MB)")
    for key, what in (("cpu", "CPU time"), ("end", "wall time")):
        cost = page_costs(pdfs, key)
        print(f"  {what} per page, median of {repetitions} batches: page 2 {cost[2]:.3f} s,"
              f" page 30 {cost[30]:.3f} s ({100 * (cost[30] / cost[2] - 1):+.1f} %); pages 2-6"
              f" {statistics.median(cost[n] for n in range(2, 7)):.3f} s, pages 26-30"
              f" {statistics.median(cost[n] for n in range(26, 31)):.3f} s")
        early, late = fitted_growth(pdfs, key)
        print(f"    line fitted to pages 2-30 of every batch: page 2 {early:.3f} s, page 30"
              f" {late:.3f} s ({100 * (late / early - 1):+.1f} %)")
    print(f"  RSS page 3 {pdf[3]['rss'] / 1024:.1f} MiB, page 30 {pdf[30]['rss'] / 1024:.1f} MiB")


def ocr_figures():
    if SAMPLE is None:
        return
    area = ["--mode", "Gray", "--resolution", "300", "-x", "148", "-y", "105"]
    # Tesseract on one thread, in our runs as in ocrmypdf's: on a machine
    # busy with other work its OpenMP threads only wait for each other.
    real = {"KVRSCAN_SIMULATOR": SAMPLE, "KVRSCAN_SIMULATOR_SPEED": "real", "OMP_THREAD_LIMIT": "1"}
    fast_pacing = {"KVRSCAN_SIMULATOR": SAMPLE, "OMP_THREAD_LIMIT": "1"}
    with tempfile.TemporaryDirectory() as d:
        plain, plain_end = run(area + ["--batch", "--batch-count", "5", "-o", "plain.pdf"], d, real)
        read, read_end = run(area + ["--batch", "--batch-count", "5", "--ocr", "-o", "read.pdf"], d, real)
        one, one_end = run(area + ["--ocr", "-o", "one.pdf"], d, fast_pacing)
        fast, fast_end = run(area + ["-o", "fast.pdf"], d, fast_pacing)
        page_ocr = one_end - fast_end
        print("5-page --ocr batch of the sample text page (148 x 105 mm, 300 dpi grey), real speed:")
        print(f"  without OCR {plain_end:.2f} s, with OCR {read_end:.2f} s, one page's OCR {page_ocr:.2f} s;"
              f" bound {1.1 * (plain_end + page_ocr):.2f} s")
        ours_tail = read_end - read[5]["end"] if 5 in read else float("nan")
        began = time.monotonic()
        subprocess.run(["ocrmypdf", "-q", "-l", "eng", "plain.pdf", "theirs.pdf"], cwd=d,
                       env=dict(os.environ, OMP_THREAD_LIMIT="1"), check=True)
        theirs_tail = (plain_end - plain[5]["end"]) + time.monotonic() - began
        ours_size = os.path.getsize(os.path.join(d, "read.pdf"))
        theirs_size = os.path.getsize(os.path.join(d, "theirs.pdf"))
        subprocess.run(["ocrmypdf", "-q", "-l", "eng", "fast.pdf", "theirs-one.pdf"], cwd=d,
                       env=dict(os.environ, OMP_THREAD_LIMIT="1"), check=True)
        one_size = os.path.getsize(os.path.join(d, "one.pdf"))
        theirs_one_size = os.path.getsize(os.path.join(d, "theirs-one.pdf"))
        print("  beside ocrmypdf on the batch's PDF without --ocr:")
        print(f"    last page scanned to finished file: ours {ours_tail:.2f} s, ocrmypdf {theirs_tail:.2f} s")
        print(f"    file size: ours {ours_size / 1e3:.0f} kB, ocrmypdf {theirs_size / 1e3:.0f} kB;"
              f" one page: ours {one_size / 1e3:.0f} kB, ocrmypdf {theirs_one_size / 1e3:.0f} kB")
        print(f"    words recovered: ours {100 * recovered(os.path.join(d, 'read.pdf')):.1f} %,"
              f" ocrmypdf {100 * recovered(os.path.join(d, 'theirs.pdf')):.1f} %")


if os.environ.get("DOCUMENT_FIGURES") != "ocr":
    batch_figures()
if os.environ.get("DOCUMENT_FIGURES") != "batch":
    ocr_figures()
