// make-music OUTPUT_DIR: writes the two music tracks as 44.1 kHz stereo 16-bit WAV files,
// "background_loop.wav" (a 64-second synth loop in A minor at 120 beats per minute) and
// "Spazzmatica_20Polka.wav" (a 40-second oom-pah polka in C major), for scripts/make-content to
// encode as MP3. Everything is synthesised here from code, deterministically.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kTau = 6.283185307179586;

struct Track {
  std::vector<float> left, right;
  // `right` takes its size from `left`, which works because `left` is declared first and so
  // initialised first.
  explicit Track(double seconds) : left(static_cast<size_t>(seconds * kRate)), right(left.size()) {}
  void add(size_t i, float v, float pan) {
    // Samples past the end are dropped, so callers may let a release or drum tail run over the end
    // of the track.
    if (i >= left.size()) return;
    // Pan runs from -1 (left) to 1 (right). At 0 both sides get about 0.707 of the sample; at 0.3
    // the left gets 0.495 and the right 0.919. Nothing is limited here, since writeWav scales the
    // finished sum.
    left[i] += v * (1.0f - pan) * 0.5f * 1.414f;
    right[i] += v * (1.0f + pan) * 0.5f * 1.414f;
  }
};

// Note 69 is 440 Hz and 12 steps double the frequency, so note 57 is 220 Hz.
double noteFrequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// One generator serves every snare and hat of both tracks. The fixed start makes runs repeatable,
// but adding, removing or reordering drum hits changes the noise of all later ones, including
// those in the second track.
uint32_t noiseState = 12345;
float whiteNoise() {
  noiseState = noiseState * 1664525u + 1013904223u;
  // Uses 16 bits from the middle of the state: 0 maps to -1 and 65535 to 1.
  return static_cast<float>((noiseState >> 8) & 0xFFFF) / 32767.5f - 1.0f;
}

enum class Wave { Saw, Square, Triangle, Sine, Pulse25 };

float oscillator(Wave w, double phase) {
  // Phase counts cycles, not radians; only the fraction matters, so callers can let it grow
  // without wrapping it.
  double p = phase - std::floor(phase);
  switch (w) {
    case Wave::Saw: return static_cast<float>(2.0 * p - 1.0);
    case Wave::Square: return p < 0.5 ? 0.8f : -0.8f;
    case Wave::Pulse25: return p < 0.25 ? 0.8f : -0.8f;
    case Wave::Triangle: return static_cast<float>(4.0 * std::fabs(p - 0.5) - 1.0);
    default: return static_cast<float>(std::sin(kTau * p));
  }
}

// The tracks fill these fields by position, so reordering them or inserting one changes the
// instruments without a compile error.
struct Voice {
  Wave wave = Wave::Saw;
  // Attack, decay and release are in seconds, while sustain is a level. Release is added after the
  // note's length.
  float attack = 0.01f, decay = 0.1f, sustain = 0.7f, release = 0.1f;
  float cutoff = 4000.0f;   // one-pole low-pass, Hz
  float detune = 0.0f;      // second oscillator, in cents
  float vibrato = 0.0f;     // depth in semitones at 5.5 Hz
  float pan = 0.0f;
};

// Adds one note of `voice` from `start` seconds for `length` seconds.
void note(Track& t, const Voice& v, double start, double length, int midi, float gain) {
  double f = noteFrequency(midi);
  size_t s0 = static_cast<size_t>(start * kRate);
  size_t n = static_cast<size_t>((length + v.release) * kRate);
  // The second oscillator starts a quarter cycle away, so the two do not begin in step.
  double phase1 = 0.0, phase2 = 0.25;
  float lp = 0.0f;
  // The filter's step per sample: a cutoff of 4000 Hz gives about 0.43 and 700 Hz about 0.095. A
  // smaller step follows the wave more slowly and sounds duller.
  float a = 1.0f - std::exp(static_cast<float>(-kTau * v.cutoff / kRate));
  for (size_t i = 0; i < n; ++i) {
    double time = static_cast<double>(i) / kRate;
    float env;
    // An attack or decay of 0 never enters its branch, so neither division can be by zero.
    if (time < v.attack) env = static_cast<float>(time / v.attack);
    else if (time < v.attack + v.decay) env = 1.0f - (1.0f - v.sustain) * static_cast<float>((time - v.attack) / v.decay);
    else env = v.sustain;
    // The release multiplies the running envelope instead of replacing it, so a note that ends
    // during its decay fades from its current level without a jump.
    if (time > length) env *= std::max(0.0f, 1.0f - static_cast<float>((time - length) / v.release));
    double vib = v.vibrato > 0.0f ? std::pow(2.0, v.vibrato * std::sin(kTau * 5.5 * time) / 12.0) : 1.0;
    // Phase is summed step by step, so vibrato bends the pitch without breaking the wave. The
    // second oscillator runs slightly sharp: 12 cents on 220 Hz gives about 221.5 Hz, which beats
    // 1.5 times a second.
    phase1 += f * vib / kRate;
    phase2 += f * vib * std::pow(2.0, v.detune / 1200.0) / kRate;
    float x = oscillator(v.wave, phase1);
    // Averaging the two oscillators keeps a detuned voice within the range of a single one.
    if (v.detune != 0.0f) x = 0.5f * (x + oscillator(v.wave, phase2));
    lp += a * (x - lp);
    t.add(s0 + i, lp * env * gain, v.pan);
  }
}

void kick(Track& t, double start, float gain) {
  size_t s0 = static_cast<size_t>(start * kRate);
  double phase = 0.0;
  for (size_t i = 0; i < static_cast<size_t>(0.35 * kRate); ++i) {
    double time = static_cast<double>(i) / kRate;
    // The pitch drops from 155 Hz towards 45 Hz and is near 50 Hz after 0.1 seconds. Summing the
    // phase keeps the wave continuous during the drop.
    double f = 45.0 + 110.0 * std::exp(-time * 30.0);
    phase += f / kRate;
    float env = static_cast<float>(std::exp(-time * 9.0));
    t.add(s0 + i, static_cast<float>(std::sin(kTau * phase)) * env * gain, 0.0f);
  }
}

void snare(Track& t, double start, float gain) {
  size_t s0 = static_cast<size_t>(start * kRate);
  float hp = 0.0f, prev = 0.0f;
  for (size_t i = 0; i < static_cast<size_t>(0.25 * kRate); ++i) {
    double time = static_cast<double>(i) / kRate;
    float nz = whiteNoise();
    // A high-pass filter: it passes on changes between samples and lets a steady level die away.
    // The 185 Hz tone added below fades faster than the noise, so it only colours the stroke.
    hp = 0.9f * (hp + nz - prev);
    prev = nz;
    float tone = static_cast<float>(std::sin(kTau * 185.0 * time)) * static_cast<float>(std::exp(-time * 25.0));
    float env = static_cast<float>(std::exp(-time * 16.0));
    t.add(s0 + i, (hp * 0.7f * env + tone * 0.5f) * gain, 0.05f);
  }
}

void hat(Track& t, double start, float gain, float pan) {
  size_t s0 = static_cast<size_t>(start * kRate);
  float hp = 0.0f, prev = 0.0f;
  for (size_t i = 0; i < static_cast<size_t>(0.06 * kRate); ++i) {
    double time = static_cast<double>(i) / kRate;
    float nz = whiteNoise();
    // The smaller factor than in snare removes more of the low end, leaving a thinner hiss.
    hp = 0.6f * (hp + nz - prev);
    prev = nz;
    t.add(s0 + i, hp * static_cast<float>(std::exp(-time * 60.0)) * gain, pan);
  }
}

// A feedback echo on both channels (times in seconds), for some space.
void echo(Track& t, double delay, float feedback, float mix) {
  size_t d = static_cast<size_t>(delay * kRate);
  // The echo is built in copies, so the untouched track is still there for the mix below.
  std::vector<float> l = t.left, r = t.right;
  for (size_t i = d; i < l.size(); ++i) {
    // Reading samples that already contain echoes makes the repeats go on, each one on the other
    // side. With feedback 0.35 the second repeat is at 0.1225.
    l[i] += r[i - d] * feedback;  // ping-pong
    r[i] += l[i - d] * feedback;
  }
  for (size_t i = 0; i < l.size(); ++i) {
    // The copies still contain the direct sound, so it keeps its full level and `mix` scales only
    // the repeats.
    t.left[i] = t.left[i] * (1.0f - mix) + l[i] * mix;
    t.right[i] = t.right[i] * (1.0f - mix) + r[i] * mix;
  }
}

bool writeWav(const std::string& path, const Track& t, float peak) {
  // The small starting value keeps the division below defined for a silent track.
  float m = 1e-6f;
  for (size_t i = 0; i < t.left.size(); ++i) m = std::max({m, std::fabs(t.left[i]), std::fabs(t.right[i])});
  // One gain for both channels brings the loudest sample to `peak`, up or down, and keeps the
  // stereo balance. At 0.7 that sample is written as 22937.
  float g = peak / m;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t frames = static_cast<uint32_t>(t.left.size());
  uint32_t dataBytes = frames * 4;
  // Values are written in the machine's byte order, while WAV fields are little-endian, so this
  // needs a little-endian host.
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36.
  u32(36 + dataBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(dataBytes);
  for (size_t i = 0; i < t.left.size(); ++i) {
    for (float s : {t.left[i], t.right[i]}) {
      int v = static_cast<int>(std::lround(std::clamp(s * g, -1.0f, 1.0f) * 32767.0f));
      u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
  }
  std::fclose(f);
  std::printf("wrote %s\n", path.c_str());
  return true;
}

// 32 bars of 4/4 at 120 bpm: intro, groove, melody, break, finale; the last bar leads back into
// the first so the track loops.
Track backgroundLoop() {
  const double beat = 0.5, bar = 4 * beat;
  Track t(32 * bar);
  // A minor: Am, F, C, G (root notes), each chord one bar.
  const int roots[4] = {57, 53, 48, 55};
  const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
  Voice pad{Wave::Saw, 0.6f, 0.4f, 0.8f, 0.8f, 1400.0f, 12.0f, 0.0f, 0.0f};
  Voice bass{Wave::Square, 0.005f, 0.12f, 0.5f, 0.05f, 700.0f, 0.0f, 0.0f, 0.0f};
  Voice arp{Wave::Pulse25, 0.002f, 0.08f, 0.3f, 0.05f, 3500.0f, 0.0f, 0.0f, 0.35f};
  Voice lead{Wave::Saw, 0.02f, 0.2f, 0.7f, 0.15f, 3000.0f, 8.0f, 0.25f, -0.2f};
  // Lead melody: two phrases of four bars (scale degrees in A minor, -1 = rest), eighth notes.
  const int phraseA[32] = {76, -1, 76, 74, 72, -1, 71, 72, 69, -1, -1, 72, 74, -1, 72, 71,
                           72, -1, 72, 74, 76, -1, 79, 76, 74, -1, -1, 71, 74, 72, 71, 67};
  const int phraseB[32] = {81, -1, 79, 76, 77, -1, 76, 72, 72, -1, 74, 76, 79, -1, 76, 74,
                           76, -1, 74, 72, 71, -1, 72, 74, 76, -1, -1, -1, 69, -1, -1, -1};
  for (int b = 0; b < 32; ++b) {
    double t0 = b * bar;
    int c = b % 4;
    // Bars count from 0: the intro is 0 to 3 and the break 20 to 23, both with only pad and
    // arpeggio. The melody plays in bars 12 to 19 and from 24 on.
    bool intro = b < 4, breakdown = b >= 20 && b < 24, drums = !intro && !breakdown;
    bool melody = (b >= 12 && b < 20) || b >= 24;
    // The pad's 0.8-second release runs into the next bar, so the chords blend into each other.
    for (int k = 0; k < 3; ++k) note(t, pad, t0, bar - 0.05, chords[c][k], 0.10f);
    for (int s = 0; s < 16; ++s) {  // sixteenth-note arpeggio over the chord
      // Each group of four plays chord tones 0, 2, 1, 0, and the second half of the bar is an
      // octave higher. Over the first chord that is 57, 64, 60, 57 twice, then 69, 76, 72, 69
      // twice.
      int n = chords[c][(s * 2 + s / 4) % 3] + ((s / 8) % 2) * 12;
      float g = intro ? 0.05f + 0.01f * b : 0.07f;
      note(t, arp, t0 + s * beat / 4, beat / 4 * 0.8, n, g);
    }
    if (!intro && !breakdown)
      for (int e = 0; e < 8; ++e) note(t, bass, t0 + e * beat / 2, beat / 2 * 0.85, roots[c] - 12 + (e % 2 ? 12 : 0), 0.18f);
    if (drums) {
      for (int q = 0; q < 4; ++q) {
        kick(t, t0 + q * beat, 0.55f);
        if (q % 2 == 1) snare(t, t0 + q * beat, 0.30f);
      }
      for (int e = 0; e < 8; ++e) hat(t, t0 + e * beat / 2 + (e % 2 ? 0.0 : 0.0), e % 2 ? 0.16f : 0.09f, 0.3f);
      // A rising snare fill on the last four sixteenths, from 0.16 to 0.25. Bar 23 gets none, as
      // it lies in the break.
      if (b % 8 == 7) for (int s = 12; s < 16; ++s) snare(t, t0 + s * beat / 4, 0.16f + 0.03f * (s - 12));
    }
    if (melody) {
      // The phrase follows the absolute bar number, so bars 12 to 15 play phraseB and bars 16 to
      // 19 phraseA.
      const int* phrase = ((b / 4) % 2 == 0) ? phraseA : phraseB;
      int base = (b % 4) * 8;
      for (int e = 0; e < 8; ++e) {
        int n = phrase[base + e];
        if (n < 0) continue;
        // A -1 after a note holds that note, up to the end of the bar. A 76 followed by one -1
        // lasts two eighths, shortened to 0.45 seconds.
        int len = 1;
        while (e + len < 8 && phrase[base + e + len] < 0) ++len;
        note(t, lead, t0 + e * beat / 2, len * beat / 2 * 0.9, n, 0.13f);
      }
    }
  }
  echo(t, 0.375, 0.35f, 0.35f);
  return t;
}

// Oom-pah polka, 2/4 at 132 bpm: bass on the beat, chord on the off-beat, a squeezy lead.
Track polka() {
  const double beat = 60.0 / 132.0, bar = 2 * beat;
  const int bars = 44;
  // 44 bars last 40 seconds; the extra half second leaves room for the last releases and echoes.
  Track t(bars * bar + 0.5);
  const int progression[8] = {0, 0, 7, 7, 7, 7, 0, 0};  // C C G7 G7 G7 G7 C C
  const int progression2[8] = {5, 5, 0, 0, 7, 7, 0, 0};  // F F C C G7 G7 C C
  auto chordOf = [](int root) -> std::vector<int> {
    if (root == 7) return {55, 59, 62, 65};
    if (root == 5) return {53, 57, 60};
    return {48, 52, 55};
  };
  Voice tuba{Wave::Triangle, 0.01f, 0.1f, 0.6f, 0.05f, 900.0f, 0.0f, 0.0f, 0.0f};
  Voice squeeze{Wave::Square, 0.01f, 0.05f, 0.5f, 0.04f, 2500.0f, 10.0f, 0.0f, 0.3f};
  Voice accordion{Wave::Pulse25, 0.02f, 0.05f, 0.8f, 0.05f, 3200.0f, 14.0f, 0.12f, -0.25f};
  // Melody: sixteen-bar tune (eighth notes, 4 per bar), played twice with a bridge between.
  const int tune[64] = {72, 76, 79, 76, 72, 76, 79, -1, 74, 77, 79, 77, 74, 71, 67, -1,
                        71, 74, 77, 74, 71, 74, 77, 79, 76, 72, 76, 79, 84, -1, -1, -1,
                        72, 76, 79, 76, 81, 79, 77, 76, 74, 77, 81, 79, 77, 76, 74, 71,
                        72, 71, 72, 74, 76, 74, 72, 71, 72, -1, 67, -1, 72, -1, -1, -1};
  const int bridge[32] = {77, 76, 77, 81, 79, 77, 76, 74, 76, 74, 76, 79, 77, 76, 74, 72,
                          74, 72, 74, 77, 76, 74, 72, 71, 72, 74, 76, 77, 79, -1, 79, -1};
  for (int b = 0; b < bars; ++b) {
    double t0 = b * bar;
    bool second = b >= 16 && b < 24;
    int root = second ? progression2[b % 8] : progression[b % 8];
    std::vector<int> chord = chordOf(root);
    int bassNote = chord[0] - 12;
    note(t, tuba, t0, beat * 0.45, bassNote, 0.45f);
    // The second bass note is the fifth of the chord, below in even bars and above in odd ones:
    // for C, 36 is followed by 31 or 43.
    note(t, tuba, t0 + beat, beat * 0.45, (b % 2 ? bassNote + 7 : bassNote - 5), 0.40f);
    for (int k = 0; k < 2; ++k)
      for (int n : chord) note(t, squeeze, t0 + k * beat + beat / 2, beat * 0.3, n, 0.07f);
    kick(t, t0, 0.25f);
    kick(t, t0 + beat, 0.2f);
    snare(t, t0 + beat / 2, 0.12f);
    snare(t, t0 + beat * 1.5, 0.12f);
    if (b < 4) continue;  // a short vamp first
    int m = b - 4;
    const int* line;
    int offset;
    // After the four-bar vamp come 16 bars of tune, 8 of bridge and the tune again, at four
    // eighths a bar.
    if (m < 16) { line = tune; offset = m * 4; }
    else if (m < 24) { line = bridge; offset = (m - 16) * 4; }
    else if (m < 40) { line = tune; offset = (m - 24) * 4; }
    else continue;
    for (int e = 0; e < 4; ++e) {
      int n = line[offset + e];
      if (n < 0) continue;
      int len = 1;
      while (e + len < 4 && line[offset + e + len] < 0) ++len;
      note(t, accordion, t0 + e * beat / 2, len * beat / 2 * 0.85, n, 0.16f);
    }
  }
  // Final chord.
  for (int n : {48, 52, 55, 60, 64, 72}) note(t, accordion, bars * bar - bar, bar * 0.9, n, 0.08f);
  echo(t, 0.18, 0.2f, 0.2f);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  bool ok = writeWav(dir + "/background_loop.wav", backgroundLoop(), 0.7f);
  // writeWav stands before `&& ok`, so the second track is written even if the first failed.
  ok = writeWav(dir + "/Spazzmatica_20Polka.wav", polka(), 0.7f) && ok;
  return ok ? 0 : 1;
}
