#!/usr/bin/python3
"""An independent float64 model of the visualizer's audio analyser, for the tests.

usage: analyser_model.py RATE CHANNELS SAMPLES.f32 [TIME]
Reads interleaved little-endian f32 samples, feeds them in one call and prints one line per
512-frame block: time, the 32 band levels, rms, peak, bass, mid, treble, onset strength,
tempo, onset (0 or 1), separated by spaces.

usage: analyser_model.py fft INPUT.f32 OUTPUT.f64
Reads blocks of n complex values (n, then n re and n im as f32; n as a f32 too) and writes
numpy's FFT of each as float64 re then im.
"""
import sys
import numpy as np


def band_table(rate):
    f32 = np.float32
    r = f32(rate)
    top = min(r * f32(0.5) * f32(0.92), f32(16000))
    ratio = top / f32(30)
    bands = []
    for f in range(32):
        lo_hz = f32(30) * np.power(ratio, f32(f) * f32(0.03125))
        hi_hz = f32(30) * np.power(ratio, f32(f + 1) * f32(0.03125))
        lo = max(int(lo_hz * f32(2048) / r), 1)
        hi = min(max(int(hi_hz * f32(2048) / r), lo), 1023)
        bands.append((lo, hi))
    return bands


def hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


class Model:
    def __init__(self, rate):
        self.rate = max(rate, 8000)
        self.bands = band_table(self.rate)
        self.w_long, self.w_short = hann(2048), hann(512)
        self.history = np.zeros(2048)
        self.prev = np.zeros(257)
        self.flux = []
        self.since_onset, self.since_tempo, self.tempo = 6, 0, 0.0

    def short_window(self, x):
        spec = np.fft.fft(x * self.w_short)[:257]
        level = np.log(1 + np.abs(spec) / 128 * 200)
        flux = np.maximum(0, level - self.prev).sum()
        self.prev = level
        return flux / 256

    def onset(self, flux):
        self.since_onset += 1
        result = (False, 0.0)
        if len(self.flux) >= 8:
            prev = self.flux[-1]
            recent = np.sort(np.array(self.flux[-64:]))
            n = len(recent)
            median = recent[n // 2]
            mad = np.sort(np.abs(recent - median))[n // 2]
            threshold = max(median + 5.9304 * mad, 0.03)
            if self.since_onset > 5 and flux > threshold and prev <= flux:
                self.since_onset = 0
                result = (True, flux / threshold)
        self.flux.append(flux)
        if len(self.flux) > 600:
            self.flux.pop(0)
        return result

    def estimate_tempo(self):
        self.since_tempo += 1
        if self.since_tempo < 24 or len(self.flux) < 300:
            return
        self.since_tempo = 0
        hop = 512 / self.rate
        min_lag, max_lag = int(0.3 / hop), int(1.0 / hop)
        f = np.array(self.flux)
        n = len(f)
        if n < 2 * max_lag + 2:
            return
        d = np.array([max(0, f[i] - f[max(i - 16, 0):min(i + 16, n - 1) + 1].mean()) for i in range(n)])
        s = d.copy()
        s[1:-1] = 0.25 * d[:-2] + 0.5 * d[1:-1] + 0.25 * d[2:]
        if (s * s).sum() < 1e-6:
            return
        ac = np.zeros(max_lag + 3)
        for lag in range(max(min_lag - 1, 0), max_lag + 3):
            ac[lag] = np.dot(s[:n - lag], s[lag:]) / (n - lag)
        best, best_lag = 0.0, 0
        for lag in range(min_lag, max_lag + 2):
            bpm = 60 / (lag * hop)
            score = np.exp(-0.5 * (np.log2(bpm / 120) / 1.2) ** 2) * ac[lag]
            if score > best:
                best, best_lag = score, lag
        if best_lag == 0 or not best > 0:
            return
        half = best_lag // 2
        if half >= max(min_lag, 2):
            pick = half - 1 if ac[half - 1] > 0 else half
            for c in range(pick + 1, half + 2):
                if ac[c] > ac[pick]:
                    pick = c
            if ac[pick] >= 0.5 * ac[best_lag]:
                best_lag = pick
        y0, y1, y2 = ac[best_lag - 1], ac[best_lag], ac[best_lag + 1]
        den = y0 - 2 * y1 + y2
        delta = 0.5 * (y0 - y2) / den if abs(den) > 1e-12 else 0.0
        delta = min(max(delta, -1.0), 1.0)
        self.tempo = 60 / (hop * (best_lag + delta))

    def block(self, x, peak, time):
        rms = min(np.sqrt(np.mean(x * x)), 1.0)
        self.history = np.concatenate([self.history[512:], x])
        spec = np.fft.fft(self.history * self.w_long)
        mags = np.abs(spec) / 512
        levels = []
        for lo, hi in self.bands:
            m = max(mags[lo:hi + 1].max(), 1e-7)
            levels.append(min(max((20 * np.log10(m) + 70) / 70, 0.0), 1.0))
        flux = max(self.short_window(self.history[1280:1792]), self.short_window(self.history[1536:]))
        onset, strength = self.onset(flux)
        self.estimate_tempo()
        return ([time] + levels + [rms, min(peak, 1.0), np.mean(levels[0:8]), np.mean(levels[8:24]),
                                   np.mean(levels[24:32]), strength, self.tempo, int(onset)])


def analyse(rate, channels, samples, time):
    frames = len(samples) // channels
    x = samples[:frames * channels].astype(np.float64).reshape(frames, channels)
    mono = x.sum(axis=1) / channels
    peaks = np.abs(x).max(axis=1)
    model = Model(rate)
    for b in range(frames // 512):
        t = time + (b * 512 * 1000000) // model.rate
        rec = model.block(mono[b * 512:(b + 1) * 512], peaks[b * 512:(b + 1) * 512].max(), t)
        print(" ".join(repr(float(v)) if i > 0 else str(v) for i, v in enumerate(rec)))


def fft(src, dst):
    data = np.fromfile(src, dtype="<f4")
    out = []
    at = 0
    while at < len(data):
        n = int(data[at])
        re = data[at + 1:at + 1 + n].astype(np.float64)
        im = data[at + 1 + n:at + 1 + 2 * n].astype(np.float64)
        spec = np.fft.fft(re + 1j * im)
        out += [spec.real, spec.imag]
        at += 1 + 2 * n
    np.concatenate(out).astype("<f8").tofile(dst)


if __name__ == "__main__":
    if sys.argv[1] == "fft":
        fft(sys.argv[2], sys.argv[3])
    else:
        analyse(int(sys.argv[1]), int(sys.argv[2]), np.fromfile(sys.argv[3], dtype="<f4"),
                int(sys.argv[4]) if len(sys.argv) > 4 else 0)
