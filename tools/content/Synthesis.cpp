#include "Synthesis.h"

#include <cmath>
#include <functional>
#include <tuple>

namespace content
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** White noise in -1..1 from a fixed seed (xorshift), the same on every run. */
struct Noise
{
    explicit Noise (juce::uint32 seed) : state (seed * 2654435761u + 1u) {}

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) ((double) state / 2147483647.5 - 1.0);
    }

    juce::uint32 state;
};

int framesFor (double seconds)    { return (int) std::lround (seconds * sampleRate); }

juce::AudioBuffer<float> silence (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    audio.clear();
    return audio;
}

/** A filter run over one channel in place. */
void filter (float* data, int frames, const juce::IIRCoefficients& c)
{
    juce::IIRFilter f;
    f.setCoefficients (c);
    f.processSamples (data, frames);
}

/** Short fades at both ends, so that no one-shot starts or stops with a step. */
void fadeEnds (juce::AudioBuffer<float>& audio, double inSeconds, double outSeconds)
{
    const int n = audio.getNumSamples();
    const int in = juce::jmin (n, framesFor (inSeconds));
    const int out = juce::jmin (n, framesFor (outSeconds));

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        if (in > 0)  audio.applyGainRamp (ch, 0, in, 0.0f, 1.0f);
        if (out > 0) audio.applyGainRamp (ch, n - out, out, 1.0f, 0.0f);
    }
}

float softClip (float x, float drive)    { return (float) (std::tanh ((double) (x * drive)) / std::tanh ((double) drive)); }

//==============================================================================
// Drums
struct KickShape
{
    double startHz, endHz, sweep, decay, length;
    double click, clickHz, clickDecay;  // the beater: a burst of noise round clickHz
    double drive, tone;                 // tone: low-pass of the body
};

/** A swept sine body under a beater's click. The click is what a small speaker plays of a
    kick, so it bypasses the body's low-pass. */
Sound makeKick (const juce::String& name, const KickShape& s, juce::uint32 seed)
{
    const int n = framesFor (s.length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    std::vector<float> click ((size_t) n, 0.0f);
    Noise noise (seed);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double hz = s.endHz + (s.startHz - s.endHz) * std::exp (-t / s.sweep);
        phase += twoPi * hz / sampleRate;
        d[i] = (float) (std::sin (phase) * std::exp (-t / s.decay));
        click[(size_t) i] = (float) (s.click * noise.next() * std::exp (-t / s.clickDecay));
    }

    filter (d, n, juce::IIRCoefficients::makeLowPass (sampleRate, s.tone));
    filter (click.data(), n, juce::IIRCoefficients::makeBandPass (sampleRate, s.clickHz, 0.8));

    for (int i = 0; i < n; ++i)
        d[i] = softClip (d[i], (float) s.drive) + click[(size_t) i];

    fadeEnds (audio, 0.0005, s.length * 0.3);
    normalise (audio, -1.0f);
    return { name, std::move (audio) };
}

struct SnareShape
{
    double toneHz, toneDecay, noiseDecay, noiseHz, noiseQ, toneMix, noiseMix, length;
};

/** The shell's body (three drum modes, bent down from a harder strike) under the wires'
    hiss. */
Sound makeSnare (const juce::String& name, const SnareShape& s, juce::uint32 seed)
{
    const int n = framesFor (s.length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    Noise noise (seed);
    std::vector<float> hiss ((size_t) n);

    for (auto& h : hiss)
        h = noise.next();

    filter (hiss.data(), n, juce::IIRCoefficients::makeBandPass (sampleRate, s.noiseHz, s.noiseQ));
    filter (hiss.data(), n, juce::IIRCoefficients::makeHighPass (sampleRate, 400.0));
    double p1 = 0.0, p2 = 0.0, p3 = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double bend = 1.0 + 0.3 * std::exp (-t / 0.008);
        p1 += twoPi * s.toneHz * bend / sampleRate;
        p2 += twoPi * s.toneHz * 1.59 * bend / sampleRate;
        p3 += twoPi * s.toneHz * 2.61 * bend / sampleRate;
        const double tone = 0.8 * std::sin (p1) * std::exp (-t / s.toneDecay) + 0.4 * std::sin (p2) * std::exp (-t / (0.6 * s.toneDecay))
                          + 0.3 * std::sin (p3) * std::exp (-t / (0.4 * s.toneDecay));
        d[i] = (float) (s.toneMix * tone + s.noiseMix * hiss[(size_t) i] * std::exp (-t / s.noiseDecay));
    }

    for (int i = 0; i < n; ++i)
        d[i] = softClip (d[i], 1.5f);

    fadeEnds (audio, 0.0005, s.length * 0.3);
    normalise (audio, -1.5f);
    return { name, std::move (audio) };
}

Sound makeClap (const juce::String& name, double tail, double centreHz, juce::uint32 seed)
{
    const double length = 0.05 + tail * 3.5;
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    Noise noise (seed);
    const double bursts[] = { 0.0, 0.011, 0.023, 0.034 };

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        double env = 0.0;

        for (auto b : bursts)
            if (t >= b)
                env = juce::jmax (env, (b == bursts[3] ? 1.0 : 0.8) * std::exp (-(t - b) / (b == bursts[3] ? tail : 0.006)));

        d[i] = (float) (noise.next() * env);
    }

    filter (d, n, juce::IIRCoefficients::makeBandPass (sampleRate, centreHz, 1.2));
    filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, 500.0));
    fadeEnds (audio, 0.0003, length * 0.3);
    normalise (audio, -1.5f);
    return { name, std::move (audio) };
}

/** Metal: six detuned square waves and a little noise through a band that a small speaker
    plays (the top octave above 12 kHz only adds fizz). */
Sound makeHat (const juce::String& name, double decay, double cutoffHz, double topHz, double length, juce::uint32 seed)
{
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    Noise noise (seed);
    const double partials[] = { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };
    double phases[6] = {};

    for (int i = 0; i < n; ++i)
    {
        double metal = 0.0;

        for (int k = 0; k < 6; ++k)
        {
            phases[k] += partials[k] * 1.7 / sampleRate;
            phases[k] -= std::floor (phases[k]);
            metal += phases[k] < 0.5 ? 1.0 : -1.0;
        }

        d[i] = (float) (metal / 6.0 + 0.5 * noise.next());
    }

    filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, cutoffHz, 0.8));
    filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, cutoffHz));
    filter (d, n, juce::IIRCoefficients::makeLowPass (sampleRate, topHz, 0.7));
    filter (d, n, juce::IIRCoefficients::makeLowPass (sampleRate, topHz));

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        d[i] *= (float) (std::exp (-t / decay) * (1.0 - std::exp (-t / 0.0007)));
    }

    fadeEnds (audio, 0.0, length * 0.3);
    normalise (audio, -3.0f);
    return { name, std::move (audio) };
}

Sound makeTom (const juce::String& name, double hz, double decay, juce::uint32 seed)
{
    KickShape s { hz * 2.2, hz, 0.03, decay, decay * 3.0, 0.3, 2500.0, 0.003, 1.2, 6000.0 };
    return makeKick (name, s, seed);
}

Sound makeRim (const juce::String& name, double hz, juce::uint32 seed)
{
    const double length = 0.12;
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    Noise noise (seed);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        phase += twoPi * hz / sampleRate;
        d[i] = (float) ((std::sin (phase) + 0.6 * std::sin (phase * 2.7)) * std::exp (-t / 0.012)
                        + 0.5 * noise.next() * std::exp (-t / 0.003));
    }

    filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, 300.0));
    fadeEnds (audio, 0.0002, length * 0.3);
    normalise (audio, -2.0f);
    return { name, std::move (audio) };
}

Sound makeShaker (const juce::String& name, double length, juce::uint32 seed)
{
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    Noise noise (seed);

    for (int i = 0; i < n; ++i)
    {
        const double t = i / length / sampleRate;      // 0..1 over the sound
        d[i] = (float) (noise.next() * std::pow (std::sin (juce::MathConstants<double>::pi * std::sqrt (t)), 3.0));
    }

    filter (d, n, juce::IIRCoefficients::makeBandPass (sampleRate, 6500.0, 0.9));
    filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, 3000.0));
    fadeEnds (audio, 0.001, length * 0.2);
    normalise (audio, -4.0f);
    return { name, std::move (audio) };
}

Sound makeCowbell (const juce::String& name, double lowHz, double highHz, double decay)
{
    const double length = decay * 3.5;
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    double p1 = 0.0, p2 = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        p1 += lowHz / sampleRate;
        p2 += highHz / sampleRate;
        const double sq = (std::fmod (p1, 1.0) < 0.5 ? 1.0 : -1.0) + (std::fmod (p2, 1.0) < 0.5 ? 1.0 : -1.0);
        d[i] = (float) (sq * (0.6 * std::exp (-t / 0.015) + 0.4 * std::exp (-t / decay)));
    }

    filter (d, n, juce::IIRCoefficients::makeBandPass (sampleRate, 1.9 * (lowHz + highHz), 1.0));
    filter (d, n, juce::IIRCoefficients::makeLowPass (sampleRate, 5000.0));
    fadeEnds (audio, 0.0003, length * 0.3);
    normalise (audio, -3.0f);
    return { name, std::move (audio) };
}

//==============================================================================
// Pitched sounds
double midiToHz (double note)   { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** An additive voice: partial k at k × the fundamental, with amplitude amps[k - 1] and
    its own decay, shaped by attack and release. */
void addPartials (float* d, int n, double hz, const std::vector<double>& amps, double brightDecay,
                  double attack, double sustainDecay, double gain, double detune = 0.0)
{
    for (size_t k = 0; k < amps.size(); ++k)
    {
        const double f = hz * (double) (k + 1) * (1.0 + detune * (double) k);

        if (f > 16000.0)
            break;

        const double step = twoPi * f / sampleRate;
        const double partialDecay = brightDecay / (1.0 + 0.35 * (double) k);

        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            const double env = (1.0 - std::exp (-t / attack)) * std::exp (-t / sustainDecay)
                               * (0.35 + 0.65 * std::exp (-t / partialDecay));
            d[i] += (float) (gain * amps[k] * env * std::sin (step * i));
        }
    }
}

Sound bassNote (const juce::String& name, int root, const std::vector<double>& amps, double brightDecay,
                double decay, double length, float drive)
{
    const int n = framesFor (length);
    auto audio = silence (1, n);
    auto* d = audio.getWritePointer (0);
    addPartials (d, n, midiToHz (root), amps, brightDecay, 0.002, decay, 1.0);

    for (int i = 0; i < n; ++i)
        d[i] = softClip (d[i], drive);

    // Held to its end: the sampler's own release ends a note.
    fadeEnds (audio, 0.001, 0.05);
    normalise (audio, -1.5f);
    return { name, std::move (audio) };
}

//==============================================================================
// Noise
/** Makes a buffer loop seamlessly: the last `overlap` frames are faded into the first
    ones with equal power, and the buffer shortened by them. */
juce::AudioBuffer<float> wrapIntoLoop (const juce::AudioBuffer<float>& audio, int overlap)
{
    const int n = audio.getNumSamples() - overlap;
    juce::AudioBuffer<float> out (audio.getNumChannels(), n);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* in = audio.getReadPointer (ch);
        auto* o = out.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            o[i] = in[i];

        for (int i = 0; i < overlap; ++i)
        {
            const double x = (i + 0.5) / overlap;
            o[i] = (float) (in[i] * std::sin (x * juce::MathConstants<double>::halfPi)
                            + in[n + i] * std::cos (x * juce::MathConstants<double>::halfPi));
        }
    }

    return out;
}

Sound tapeHiss (const juce::String& name, double lowpassHz, juce::uint32 seed)
{
    const int overlap = framesFor (0.25);
    const int n = framesFor (2.0) + overlap;
    auto audio = silence (2, n);

    for (int ch = 0; ch < 2; ++ch)
    {
        Noise noise (seed + (juce::uint32) ch);
        auto* d = audio.getWritePointer (ch);
        // Pink-ish: white noise through a gentle one-pole, then the tape's top end rolled off.
        double lp = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double w = noise.next();
            lp = 0.97 * lp + 0.03 * w;
            d[i] = (float) (0.5 * w + 2.0 * lp);
        }

        filter (d, n, juce::IIRCoefficients::makeLowPass (sampleRate, lowpassHz, 0.6));
        filter (d, n, juce::IIRCoefficients::makeHighPass (sampleRate, 60.0));
    }

    auto looped = wrapIntoLoop (audio, overlap);
    normalise (looped, -6.0f);
    return { name, std::move (looped) };
}

Sound hum (const juce::String& name, double mainsHz, juce::uint32 seed)
{
    // A whole number of cycles, so the loop needs no crossfade for its tone.
    const int n = framesFor (2.0);
    auto audio = silence (2, n);
    Noise noise (seed);
    const double buzz[] = { 1.0, 0.5, 0.35, 0.12, 0.08, 0.05 };

    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;

        for (int k = 0; k < 6; ++k)
            v += buzz[k] * std::sin (twoPi * mainsHz * (k + 1) * i / sampleRate);

        v += 0.02 * noise.next();
        audio.setSample (0, i, (float) v);
        audio.setSample (1, i, (float) (v * 0.97));
    }

    normalise (audio, -8.0f);
    return { name, std::move (audio) };
}

Sound crackle (const juce::String& name, double density, juce::uint32 seed)
{
    const int overlap = framesFor (0.2);
    const int n = framesFor (2.0) + overlap;
    auto audio = silence (2, n);
    Noise noise (seed);
    std::vector<float> rumble ((size_t) n);

    for (auto& r : rumble)
        r = noise.next();

    filter (rumble.data(), n, juce::IIRCoefficients::makeLowPass (sampleRate, 120.0));
    filter (rumble.data(), n, juce::IIRCoefficients::makeHighPass (sampleRate, 20.0));

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* d = audio.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            d[i] = 0.6f * rumble[(size_t) i] + 0.004f * noise.next();
    }

    // Clicks: short decaying spikes of random size, some on one side only.
    for (int i = 0; i < n - 400; ++i)
    {
        if ((noise.next() * 0.5f + 0.5f) < density / sampleRate)
        {
            const float size = std::pow (noise.next() * 0.5f + 0.5f, 3.0f);
            const float sign = noise.next() < 0.0f ? -1.0f : 1.0f;
            const float balance = noise.next() * 0.5f + 0.5f;
            const double decay = 20.0 + 200.0 * (noise.next() * 0.5 + 0.5);

            for (int k = 0; k < 300; ++k)
            {
                const float v = sign * size * (float) std::exp (-k / decay) * (k % 2 == 0 ? 1.0f : -0.6f);
                audio.addSample (0, i + k, v * (1.0f - 0.5f * balance));
                audio.addSample (1, i + k, v * (0.5f + 0.5f * balance));
            }
        }
    }

    for (int ch = 0; ch < 2; ++ch)
        filter (audio.getWritePointer (ch), n, juce::IIRCoefficients::makeLowPass (sampleRate, 9000.0));

    auto looped = wrapIntoLoop (audio, overlap);
    normalise (looped, -6.0f);
    return { name, std::move (looped) };
}

//==============================================================================
// Melodic loops
struct Chord { double startBeat, lengthBeats; std::vector<int> notes; };

/** Renders notes into a stereo buffer two cycles long and keeps the second: what rings
    past the loop's end is then already in its start. */
juce::AudioBuffer<float> renderCycle (double bpm, double beats, const std::function<void (juce::AudioBuffer<float>&, int offset)>& addNotes)
{
    const int cycle = (int) std::lround (beats * 60.0 / bpm * sampleRate);
    auto twice = silence (2, cycle * 3);
    addNotes (twice, 0);
    addNotes (twice, cycle);
    juce::AudioBuffer<float> out (2, cycle);

    for (int ch = 0; ch < 2; ++ch)
    {
        out.copyFrom (ch, 0, twice, ch, cycle, cycle);
        // The second cycle's own tail past its end wraps round as well.
        out.addFrom (ch, 0, twice, ch, 2 * cycle, cycle);
    }

    return out;
}

MelodicLoop keysLoop()
{
    const double bpm = 90.0;
    const double spb = 60.0 / bpm;
    // A minor: Am9, Fmaj7, Cmaj7, G6 — a bar each.
    const std::vector<Chord> chords = { { 0, 3.8, { 57, 60, 64, 67, 71 } }, { 4, 3.8, { 53, 57, 60, 64, 69 } },
                                        { 8, 3.8, { 55, 60, 64, 67, 71 } }, { 12, 3.8, { 55, 59, 62, 64, 67 } } };
    auto audio = renderCycle (bpm, 16.0, [&] (juce::AudioBuffer<float>& out, int offset)
    {
        for (const auto& c : chords)
        {
            // Each chord sounds twice per bar: a long hit and a softer push on the "and" of 2.
            for (const auto& [beat, gain, len] : { std::tuple<double, double, double> { 0.0, 1.0, 2.4 }, { 1.5, 0.55, 2.2 } })
            {
                const int start = offset + (int) std::lround ((c.startBeat + beat) * spb * sampleRate);
                const int n = juce::jmin (out.getNumSamples() - start, (int) ((len * spb + 1.2) * sampleRate));

                for (size_t v = 0; v < c.notes.size(); ++v)
                {
                    std::vector<float> voice ((size_t) n, 0.0f);
                    const auto hz = midiToHz (c.notes[v]);
                    addPartials (voice.data(), n, hz, { 1.0, 0.45, 0.12, 0.25, 0.05, 0.08 },
                                 0.25, 0.004, 1.6, 0.11 * gain, 0.0005);
                    // The tine's bell: two high, slightly inharmonic partials that ring
                    // briefly over each strike, the shimmer an electric piano has on top.
                    for (const auto& [ratio, level, decay] : { std::tuple<double, double, double> { 7.03, 0.09, 0.09 },
                                                               { 13.9, 0.06, 0.035 } })
                    {
                        if (hz * ratio > 16000.0)
                            continue;

                        const double step = twoPi * hz * ratio / sampleRate;

                        for (int i = 0; i < n; ++i)
                            voice[(size_t) i] += (float) (0.11 * gain * level * std::exp (-i / (decay * sampleRate)) * std::sin (step * i));
                    }
                    // Release after the held length.
                    const int held = (int) (len * spb * sampleRate);

                    for (int i = held; i < n; ++i)
                        voice[(size_t) i] *= (float) std::exp (-(i - held) / (0.15 * sampleRate));

                    const float pan = 0.3f + 0.4f * (float) v / (float) (c.notes.size() - 1);

                    for (int i = 0; i < n; ++i)
                    {
                        out.addSample (0, start + i, voice[(size_t) i] * (1.0f - pan) * 1.4f);
                        out.addSample (1, start + i, voice[(size_t) i] * pan * 1.4f);
                    }
                }
            }
        }
    });

    // Warmth: a gentle low-pass above the bell and soft saturation.
    for (int ch = 0; ch < 2; ++ch)
    {
        filter (audio.getWritePointer (ch), audio.getNumSamples(), juce::IIRCoefficients::makeLowPass (sampleRate, 11000.0));

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, softClip (audio.getSample (ch, i), 1.3f));
    }

    normalise (audio, -1.5f);
    return { { "Keys Chords Am 90BPM", std::move (audio) }, bpm };
}

MelodicLoop pluckLoop()
{
    const double bpm = 124.0;
    const double spb = 60.0 / bpm;
    // An arpeggio in sixteenths over C minor and A flat major, a bar each.
    const int arps[2][8] = { { 60, 63, 67, 72, 70, 67, 63, 67 }, { 56, 60, 63, 68, 67, 63, 60, 63 } };

    auto audio = renderCycle (bpm, 8.0, [&] (juce::AudioBuffer<float>& out, int offset)
    {
        for (int step = 0; step < 32; ++step)
        {
            const int note = arps[(step / 16) % 2][step % 8] + (step % 16 >= 12 ? 12 : 0);
            const int start = offset + (int) std::lround (step * 0.25 * spb * sampleRate);
            const int n = juce::jmin (out.getNumSamples() - start, (int) (0.6 * sampleRate));
            std::vector<float> voice ((size_t) n, 0.0f);
            const double accent = step % 4 == 0 ? 1.0 : 0.7;
            // A bright saw-like pluck: its upper partials fade first, as a string's do.
            addPartials (voice.data(), n, midiToHz (note), { 1.0, 0.6, 0.42, 0.32, 0.25, 0.2, 0.16, 0.13, 0.11, 0.1,
                                                             0.09, 0.08, 0.07, 0.065, 0.06, 0.055 },
                         0.06, 0.001, 0.18, 0.3 * accent);
            const float pan = step % 2 == 0 ? 0.4f : 0.6f;

            for (int i = 0; i < n; ++i)
            {
                out.addSample (0, start + i, voice[(size_t) i] * (1.0f - pan));
                out.addSample (1, start + i, voice[(size_t) i] * pan);
            }
        }
    });

    // A short ping-pong echo of a dotted eighth, wrapped round the loop.
    const int n = audio.getNumSamples();
    const int delay = (int) std::lround (0.75 * spb * sampleRate);
    juce::AudioBuffer<float> dry (audio);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            audio.addSample (ch, (i + delay * (ch + 1)) % n, 0.3f * dry.getSample (1 - ch, i));

    normalise (audio, -1.5f);
    return { { "Pluck Arp Cm 124BPM", std::move (audio) }, bpm };
}
}

//==============================================================================
void normalise (juce::AudioBuffer<float>& audio, float peakDb)
{
    const auto peak = audio.getMagnitude (0, audio.getNumSamples());

    if (peak > 0.0f)
        audio.applyGain (juce::Decibels::decibelsToGain (peakDb) / peak);
}

void limitPeaks (juce::AudioBuffer<float>& loop, float crestDb, double listenAboveHz)
{
    const int n = loop.getNumSamples();
    const int channels = loop.getNumChannels();

    if (n == 0)
        return;

    // What the limiter listens to: the loop above `listenAboveHz`, run through twice so
    // that the filter has settled on the loop's own end when its start comes round.
    juce::AudioBuffer<float> heard (channels, n);

    for (int ch = 0; ch < channels; ++ch)
    {
        std::vector<float> twice ((size_t) n * 2);

        for (int i = 0; i < 2 * n; ++i)
            twice[(size_t) i] = loop.getSample (ch, i % n);

        filter (twice.data(), 2 * n, juce::IIRCoefficients::makeHighPass (sampleRate, listenAboveHz));
        heard.copyFrom (ch, 0, twice.data() + n, n);
    }

    double sum = 0.0;

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
            sum += (double) heard.getSample (ch, i) * heard.getSample (ch, i);

    const auto ceiling = std::sqrt (sum / ((double) n * channels)) * std::pow (10.0, crestDb / 20.0);

    if (ceiling <= 0.0)
        return;

    // The gain each frame needs, then its minimum over a window around the frame, then
    // that minimum averaged over the same window: the average takes in only values at or
    // under what the frame itself needs, so no peak passes, and the gain glides into it.
    std::vector<double> need ((size_t) n), lowest ((size_t) n), gain ((size_t) n);
    const int half = framesFor (0.001);
    const auto at = [n] (int i) { return (size_t) (((i % n) + n) % n); };

    for (int i = 0; i < n; ++i)
    {
        double peak = 0.0;

        for (int ch = 0; ch < channels; ++ch)
            peak = juce::jmax (peak, (double) std::abs (heard.getSample (ch, i)));

        need[(size_t) i] = peak > ceiling ? ceiling / peak : 1.0;
    }

    for (int i = 0; i < n; ++i)
    {
        double m = 1.0;

        for (int k = -half; k <= half; ++k)
            m = juce::jmin (m, need[at (i + k)]);

        lowest[(size_t) i] = m;
    }

    for (int i = 0; i < n; ++i)
    {
        double mean = 0.0;

        for (int k = -half; k <= half; ++k)
            mean += lowest[at (i + k)];

        gain[(size_t) i] = mean / (2 * half + 1);
    }

    // The gain falls at once and recovers over 80 ms; twice round, so that the loop's start
    // already carries the recovery from its end, and it joins itself without a seam.
    const double recover = 1.0 - std::exp (-1.0 / (0.08 * sampleRate));
    double g = 1.0;

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i)
        {
            g = juce::jmin (gain[(size_t) i], g + (1.0 - g) * recover);

            if (pass == 1)
                for (int ch = 0; ch < channels; ++ch)
                    loop.setSample (ch, i, (float) (loop.getSample (ch, i) * g));
        }
}

std::vector<Kit> makeKits()
{
    // Kick: start Hz, end Hz, sweep, decay, length, click, click Hz, click decay, drive, tone.
    // Snare: tone Hz, tone decay, noise decay, noise Hz, noise Q, tone mix, noise mix, length.
    std::vector<Kit> kits;

    {
        // Soft and round: a felt beater, a woody snare, dark hats.
        Kit k { "Dusty", {} };
        k.lanes.push_back (makeKick ("Kick Dusty", { 190, 50, 0.03, 0.13, 0.4, 2.6, 1600, 0.005, 1.8, 1500 }, 1));
        k.lanes.push_back (makeSnare ("Snare Dusty", { 180, 0.09, 0.1, 1400, 0.7, 0.6, 1.3, 0.3 }, 2));
        k.lanes.push_back (makeClap ("Clap Dusty", 0.07, 1100, 3));
        k.lanes.push_back (makeHat ("Hat Closed Dusty", 0.035, 5000, 10000, 0.1, 4));
        k.lanes.push_back (makeHat ("Hat Open Dusty", 0.14, 4800, 10000, 0.3, 5));
        k.lanes.push_back (makeRim ("Rim Dusty", 1100, 6));
        k.lanes.push_back (makeTom ("Tom Dusty", 110, 0.11, 7));
        k.lanes.push_back (makeShaker ("Shaker Dusty", 0.12, 8));
        k.lanes.push_back (makeCowbell ("Cowbell Dusty", 530, 790, 0.07));
        k.lanes.push_back (makeKick ("Kick Dusty Soft", { 90, 48, 0.04, 0.2, 0.38, 1.5, 2200, 0.005, 1.2, 1500 }, 9));
        kits.push_back (std::move (k));
    }
    {
        // Tight and bright: a hard beater driven into the body, a cracking snare.
        Kit k { "Punch", {} };
        k.lanes.push_back (makeKick ("Kick Punch", { 320, 55, 0.015, 0.11, 0.35, 3.2, 3500, 0.003, 2.6, 4000 }, 11));
        k.lanes.push_back (makeSnare ("Snare Punch", { 205, 0.07, 0.09, 2200, 0.9, 0.75, 1.6, 0.28 }, 12));
        k.lanes.push_back (makeClap ("Clap Punch", 0.08, 1400, 13));
        k.lanes.push_back (makeHat ("Hat Closed Punch", 0.03, 7000, 12000, 0.1, 14));
        k.lanes.push_back (makeHat ("Hat Open Punch", 0.16, 6500, 12000, 0.32, 15));
        k.lanes.push_back (makeRim ("Rim Punch", 2200, 16));
        k.lanes.push_back (makeTom ("Tom Punch", 140, 0.09, 17));
        k.lanes.push_back (makeShaker ("Shaker Punch", 0.09, 18));
        k.lanes.push_back (makeCowbell ("Cowbell Punch", 590, 880, 0.06));
        k.lanes.push_back (makeKick ("Kick Punch Low", { 120, 45, 0.03, 0.18, 0.38, 2.8, 3500, 0.003, 1.8, 3000 }, 19));
        kits.push_back (std::move (k));
    }
    {
        // A long tuned boom with a short tick, a snappy snare, crisp hats.
        Kit k { "808", {} };
        k.lanes.push_back (makeKick ("Kick 808", { 160, 49, 0.04, 0.3, 0.55, 3.0, 2800, 0.002, 1.3, 2500 }, 21));
        k.lanes.push_back (makeSnare ("Snare 808", { 235, 0.08, 0.1, 2800, 0.8, 0.7, 1.3, 0.3 }, 22));
        k.lanes.push_back (makeClap ("Clap 808", 0.1, 1200, 23));
        k.lanes.push_back (makeHat ("Hat Closed 808", 0.025, 7500, 13000, 0.08, 24));
        k.lanes.push_back (makeHat ("Hat Open 808", 0.2, 7000, 13000, 0.38, 25));
        k.lanes.push_back (makeRim ("Rim 808", 1900, 26));
        k.lanes.push_back (makeTom ("Tom 808", 95, 0.13, 27));
        k.lanes.push_back (makeShaker ("Shaker 808", 0.07, 28));
        k.lanes.push_back (makeCowbell ("Cowbell 808", 540, 800, 0.1));
        k.lanes.push_back (makeKick ("Kick 808 Short", { 150, 55, 0.03, 0.16, 0.4, 2.6, 3500, 0.003, 1.8, 4000 }, 29));
        kits.push_back (std::move (k));
    }

    return kits;
}

std::vector<Note> makeBassNotes (const std::function<double (size_t index, int root)>& secondsNeeded)
{
    // Every root is a C: the sampler plays a sample at its own pitch on the C row (60), so
    // each row of the bass roll then sounds the pitch class it names.
    struct Voice { const char* name; int root; std::vector<double> amps; double brightDecay, decay; float drive; };
    const Voice voices[] = {
        { "Bass Sub C3",   36, { 1.0, 0.5, 0.35, 0.2, 0.12, 0.08 }, 0.3, 1.2, 3.0f },
        { "Bass Round C3", 36, { 1.0, 0.6, 0.45, 0.3, 0.2, 0.14, 0.1, 0.07 }, 0.25, 1.5, 2.8f },
        { "Bass Saw C3",   36, { 1.0, 0.5, 0.33, 0.25, 0.2, 0.17, 0.14, 0.12, 0.11, 0.1 }, 0.08, 0.6, 1.5f },
        { "Bass Pluck C4", 48, { 1.0, 0.7, 0.5, 0.35, 0.25, 0.18, 0.14, 0.11, 0.09, 0.07, 0.05, 0.04 }, 0.05, 0.35, 2.0f },
    };
    std::vector<Note> notes;

    for (size_t k = 0; k < std::size (voices); ++k)
    {
        const auto& v = voices[k];
        const auto length = juce::jmax (0.5, secondsNeeded (k, v.root) + 0.15);
        notes.push_back ({ bassNote (v.name, v.root, v.amps, v.brightDecay, v.decay, length, v.drive), v.root });
    }

    return notes;
}

std::vector<Sound> makeNoises()
{
    std::vector<Sound> noises;
    noises.push_back (tapeHiss ("Tape Hiss", 9000.0, 41));
    noises.push_back (tapeHiss ("Cassette Hiss", 5000.0, 42));
    noises.push_back (hum ("Hum 50Hz", 50.0, 43));
    noises.push_back (crackle ("Vinyl Crackle", 25.0, 45));
    noises.push_back (crackle ("Vinyl Dust", 8.0, 46));
    return noises;
}

std::vector<MelodicLoop> makeMelodicLoops()
{
    std::vector<MelodicLoop> loops;
    loops.push_back (keysLoop());
    loops.push_back (pluckLoop());
    return loops;
}
}
