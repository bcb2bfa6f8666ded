#!/usr/bin/env python3
"""Generates OrvPin's VBI sample tables and the levels its line encoders use.

The tables stand for recorded VBI frames of a clean signal. Samples are 8-bit
luma levels.

525 lines (sampled at 28636360 Hz, 1536 samples a line, lines 10 to 21 of a
field): a closed-caption line carries the clock run-in (seven cycles of the
bit clock, 503 kHz), two 0 start bits and the 1 start bit ahead of the 16 data
bits; a data bit spans 455/8 samples and the first one begins at sample 580.
The levels swing between 54 and 109 (the encoder counts in quarter steps, 216
and 436, moving 7 quarter steps a sample). CC_SAMPLE_WAVE is such a line
carrying the null filler pair 0x80 0x80 (odd parity). Every frame of
VBI_SAMPLES has blank lines 10 to 20 and that filler caption on line 21.

625 lines (sampled at 35468950 Hz, 2000 samples a line, lines 7 to 24): a
teletext line carries the clock run-in 0x55 0x55 and the framing code 0x27
ahead of the 42 bytes of a packet, at 6.9375 Mbit/s; a bit spans 5 or 6
samples as a phase accumulator says (on average 5 + 31258/277500), with edges
of 5 or 6 steps between 55 and 144. The run-in and framing code end at sample
175 of a first-field line and at 185 of a second-field line. WST_SAMPLE_WAVE
holds, per field, a blank teletext line and the line template (run-in and
framing code, flat behind them). Every frame of VBI_SAMPLES_WST has blank
lines; its teletext lines 10 to 21 are the blank line of the frame's field (odd
frames carry the first field, even ones the second).

Blank levels wander by one step at most, as a recording's noise does, so no
two frames are alike. The noise is a fixed pseudo-random sequence: the output
is the same on every run.

Run: python3 gen_vbi_tables.py OUTPUT_DIRECTORY
Writes vbi_levels.inc, vbi_data_525.inc and vbi_data_625.inc.
"""
import os
import sys

# ---- closed caption (525 lines) ----
CC_SAMPLES = 1536
CC_HEAD = 580                  # samples ahead of the first data bit
CC_BIT_NUM, CC_BIT_DEN = 455, 8  # samples a bit
CC_LOW_Q, CC_HIGH_Q = 216, 436   # levels in quarter steps (54 and 109)
CC_SLOPE_Q = 7                   # quarter steps a sample
CC_FILLER = (0x80, 0x80)
CC_FRAMES, CC_LINES = 10, 12
CC_CAPTION_LINE = 11           # line 21

# ---- teletext (625 lines) ----
WST_SAMPLES = 2000
WST_LOW, WST_HIGH = 55, 144
WST_STEPS5 = (9, 21, 29, 21, 9)
WST_STEPS6 = (5, 15, 25, 25, 14, 5)
WST_PHASE_START, WST_PHASE_STEP, WST_PHASE_WRAP = 138750, 31258, 277500
WST_PREAMBLE = (175, 185)      # samples ahead of a packet's first bit, per field
WST_RUN_IN = (0x55, 0x55, 0x27)
WST_FRAMES, WST_LINES = 8, 18
WST_FIRST_TELETEXT_LINE = 3    # line 10
WST_TELETEXT_LINES = 12

assert sum(WST_STEPS5) == WST_HIGH - WST_LOW and sum(WST_STEPS6) == WST_HIGH - WST_LOW


class Noise:
    """A fixed sequence of -1, 0 and +1 (a linear congruential generator)."""

    def __init__(self, seed):
        self.state = (seed * 2654435761 + 12345) & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 16) % 3 - 1


def blank(level, samples, seed):
    noise = Noise(seed)
    return [level + noise.next() for _ in range(samples)]


# ---- the caption line ----

def cc_bit_end(byte_index, bit):
    """The sample at which bit `bit` of data byte `byte_index` ends."""
    start = CC_HEAD * CC_BIT_DEN + CC_BIT_NUM * (8 * byte_index + bit + 1)
    return start // CC_BIT_DEN


def cc_step(v, one):
    if one:
        if (v & ~3) < CC_HIGH_Q:
            v += CC_SLOPE_Q
            if (v & ~3) > CC_HIGH_Q:
                v = CC_HIGH_Q
    else:
        if (v & ~3) > CC_LOW_Q:
            v -= CC_SLOPE_Q
            if (v & ~3) < CC_LOW_Q:
                v = CC_LOW_Q
    return v


def cc_encode(head, b1, b2):
    """A caption line: the head, then the two bytes, least significant bit first."""
    line = list(head[:CC_HEAD])
    v = 4 * line[CC_HEAD - 1]
    at = CC_HEAD
    for index, byte in enumerate((b1, b2)):
        for bit in range(8):
            end = cc_bit_end(index, bit)
            one = (byte >> bit) & 1
            while at < end:
                v = cc_step(v, one)
                line.append(v // 4)
                at += 1
    while at < CC_SAMPLES:
        v = cc_step(v, 0)
        line.append(v // 4)
        at += 1
    return line


def cc_head():
    """Blank, the seven run-in cycles, two 0 bits and the rising 1 start bit."""
    import math
    bit = CC_BIT_NUM / CC_BIT_DEN
    run_in = CC_HEAD - 10 * bit          # the run-in begins ten bits ahead of the data
    start_bit = CC_HEAD - bit
    low, high = CC_LOW_Q / 4, CC_HIGH_Q / 4
    head = []
    v = CC_LOW_Q
    for s in range(CC_HEAD):
        if run_in <= s < run_in + 7 * bit:
            phase = 2 * math.pi * (s - run_in) / bit
            level = (low + high) / 2 - (high - low) / 2 * math.cos(phase)
            head.append(int(round(level)))
        elif s >= start_bit:
            v = cc_step(v, 1)
            head.append(v // 4)
        else:
            head.append(CC_LOW_Q // 4)
    assert head[-1] == CC_HIGH_Q // 4, "the start bit reaches the high level before the data"
    return head


# ---- the teletext line ----

def wst_bits(data):
    for byte in data:
        for bit in range(8):
            yield (byte >> bit) & 1


def wst_encode_bits(line, at, c, bits):
    """Draws the bits from sample `at` on, starting at level c; the end and the level."""
    p = WST_PHASE_START
    last = 0
    for one in bits:
        p += WST_PHASE_STEP
        if p >= WST_PHASE_WRAP:
            p -= WST_PHASE_WRAP
            steps = WST_STEPS6
        else:
            steps = WST_STEPS5
        for step in steps:
            c = min(c + step, WST_HIGH) if one else max(c - step, WST_LOW)
            line[at] = c
            at += 1
        last = one
    if last:
        for step in WST_STEPS5:
            c = max(c - step, WST_LOW)
            line[at] = c
            at += 1
    return at, c


def wst_template(field):
    """The line template: run-in and framing code ending at the field's preamble length."""
    scratch = [WST_LOW] * WST_SAMPLES
    length, _ = wst_encode_bits(scratch, 0, WST_LOW, wst_bits(WST_RUN_IN))
    first = WST_PREAMBLE[field] - length
    assert first > 0
    line = blank(WST_LOW, WST_SAMPLES, 7000 + field)
    end, level = wst_encode_bits(line, first, WST_LOW, wst_bits(WST_RUN_IN))
    assert end == WST_PREAMBLE[field] and level == WST_LOW, "the framing code ends low, at the preamble's end"
    return line


# ---- output ----

def array(name, values, per_line=32):
    out = ["const UCHAR %s[%d] = {" % (name, len(values))]
    for i in range(0, len(values), per_line):
        out.append("    " + ",".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")
    return "\n".join(out) + "\n"


def levels():
    return "\n".join([
        "// Generated by tools/gen_vbi_tables.py; do not edit.",
        "// The levels and timing of the caption and teletext line encoders.",
        "constexpr ULONG kCCSamples = %d;" % CC_SAMPLES,
        "constexpr ULONG kCCHeadSamples = %d;" % CC_HEAD,
        "constexpr ULONG kCCBitNumerator = %d, kCCBitDenominator = %d;" % (CC_BIT_NUM, CC_BIT_DEN),
        "constexpr int kCCLowQuarter = %d, kCCHighQuarter = %d, kCCSlopeQuarter = %d;"
        % (CC_LOW_Q, CC_HIGH_Q, CC_SLOPE_Q),
        "constexpr UCHAR kCCFiller[2] = {0x%02X, 0x%02X};" % CC_FILLER,
        "constexpr ULONG kCCFrames = %d, kCCLines = %d, kCCCaptionLine = %d;"
        % (CC_FRAMES, CC_LINES, CC_CAPTION_LINE),
        "constexpr ULONG kWSTSamples = %d;" % WST_SAMPLES,
        "constexpr int kWSTLow = %d, kWSTHigh = %d;" % (WST_LOW, WST_HIGH),
        "constexpr int kWSTSteps5[5] = {%s};" % ", ".join(map(str, WST_STEPS5)),
        "constexpr int kWSTSteps6[6] = {%s};" % ", ".join(map(str, WST_STEPS6)),
        "constexpr ULONG kWSTPhaseStart = %d, kWSTPhaseStep = %d, kWSTPhaseWrap = %d;"
        % (WST_PHASE_START, WST_PHASE_STEP, WST_PHASE_WRAP),
        "constexpr ULONG kWSTPreamble[2] = {%d, %d};" % WST_PREAMBLE,
        "constexpr ULONG kWSTFrames = %d, kWSTLines = %d;" % (WST_FRAMES, WST_LINES),
        "constexpr ULONG kWSTFirstTeletextLine = %d, kWSTTeletextLines = %d;"
        % (WST_FIRST_TELETEXT_LINE, WST_TELETEXT_LINES),
        "",
    ])


def tables_525():
    head = cc_head()
    wave = cc_encode(head, *CC_FILLER)
    frames = []
    for frame in range(CC_FRAMES):
        for line in range(CC_LINES):
            if line == CC_CAPTION_LINE:
                frames += wave
            else:
                frames += blank(CC_LOW_Q // 4, CC_SAMPLES, 100 * frame + line)
    return ("// Generated by tools/gen_vbi_tables.py; do not edit.\n" +
            array("CCsampleWave", wave) + array("VBIsamples", frames))


def tables_625():
    wave = []
    blanks = []
    for field in (0, 1):
        blank_line = blank(WST_LOW, WST_SAMPLES, 5000 + field)
        blanks.append(blank_line)
        wave += blank_line + wst_template(field)
    frames = []
    for frame in range(WST_FRAMES):
        field = 0 if frame % 2 else 1  # odd frames carry the first field
        for line in range(WST_LINES):
            if WST_FIRST_TELETEXT_LINE <= line < WST_FIRST_TELETEXT_LINE + WST_TELETEXT_LINES:
                frames += blanks[field]
            else:
                frames += blank(WST_LOW, WST_SAMPLES, 9000 + 100 * frame + line)
    return ("// Generated by tools/gen_vbi_tables.py; do not edit.\n" +
            array("WSTsampleWave", wave) + array("VBIsamples_WST", frames))


def write(directory, name, text):
    path = os.path.join(directory, name)
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: gen_vbi_tables.py OUTPUT_DIRECTORY\n")
        return 2
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    write(directory, "vbi_levels.inc", levels())
    write(directory, "vbi_data_525.inc", tables_525())
    write(directory, "vbi_data_625.inc", tables_625())
    return 0


if __name__ == "__main__":
    sys.exit(main())
