#!/usr/bin/env python3
"""Reference log-mel features for the Parakeet models, written plainly with numpy.

Reads little-endian float32 samples (16 kHz mono) from INPUT and writes the feature matrix
(frames x bands, row-major, float32) to OUTPUT. With --repeat N it computes N times and
prints the mean seconds per computation, for the benchmark's comparison.
"""
import argparse
import sys
import time

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 512
HOP = 160
WIN = 400
PREEMPHASIS = np.float32(0.97)


def hz_to_mel(f):
    return f / 66.66666666666667 if f < 1000.0 else 14.999999999999998 + np.log(f / 1000.0) / 0.06875177742094912


def mel_to_hz(m):
    return m * 66.66666666666667 if m < 14.999999999999998 else 1000.0 * np.exp((m - 14.999999999999998) * 0.06875177742094912)


def filterbank(bands):
    bins = N_FFT // 2 + 1
    mel_max = hz_to_mel(SAMPLE_RATE / 2.0)
    edges = np.array([mel_to_hz((i * mel_max) / (bands + 1)) for i in range(bands + 2)], dtype=np.float64)
    freqs = np.array([(k * SAMPLE_RATE) / N_FFT for k in range(bins)], dtype=np.float64)
    widths = np.diff(edges)
    bank = np.zeros((bands, bins), dtype=np.float32)
    for m in range(bands):
        lower = (freqs - edges[m]) / widths[m]
        upper = (edges[m + 2] - freqs) / widths[m + 1]
        weights = np.maximum(0.0, np.minimum(lower, upper)).astype(np.float32)
        bank[m] = weights * np.float32(2.0 / (edges[m + 2] - edges[m]))
    return bank


def features(samples, bands):
    x = samples.astype(np.float32)
    y = x.copy()
    y[1:] = x[1:] - PREEMPHASIS * x[:-1]
    padded = np.concatenate([np.zeros(N_FFT // 2, np.float32), y, np.zeros(N_FFT // 2, np.float32)])
    j = np.arange(WIN, dtype=np.float32)
    window = (np.float32(0.5) - np.float32(0.5) * np.cos(j * np.float32(6.2831855) / np.float32(WIN - 1))).astype(np.float32)
    offset = (N_FFT - WIN) // 2
    frames = len(x) // HOP
    spectrum = np.zeros((N_FFT // 2 + 1, frames), dtype=np.float32)
    for t in range(frames):
        buffer = np.zeros(N_FFT, dtype=np.float32)
        buffer[offset:offset + WIN] = padded[t * HOP + offset:t * HOP + offset + WIN] * window
        c = np.fft.rfft(buffer)
        spectrum[:, t] = (c.real ** 2 + c.imag ** 2).astype(np.float32)
    mel = filterbank(bands) @ spectrum
    logs = np.log(mel + np.float32(2.0 ** -24)).astype(np.float32).T.copy()
    if frames >= 2:
        mean = logs.sum(axis=0, dtype=np.float32) / np.float32(frames)
        var = ((logs - mean) ** 2).sum(axis=0, dtype=np.float32) / np.float32(frames - 1)
        logs = (logs - mean) / (np.sqrt(var) + np.float32(1e-5))
    return logs.astype(np.float32)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--bands", type=int, default=128)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    samples = np.fromfile(args.input, dtype="<f4")
    start = time.perf_counter()
    for _ in range(args.repeat):
        result = features(samples, args.bands)
    elapsed = (time.perf_counter() - start) / args.repeat
    result.astype("<f4").tofile(args.output)
    if args.repeat > 1:
        print(f"{elapsed:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
