#include "engine/SequenceData.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "engine/NoteIdCounter.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/MessageThread.h"
#include "corvane_lib/UntrustedXml.h"
#include "corvane_lib/WakeablePoll.h"

namespace
{
// Room kept in the note array so that grid edits seldom reallocate under the lock.
constexpr int reservedNotes = 512;

// How often the play state reaches the listeners when it changed off the message thread.
constexpr int playStatePollMs = 20;

struct StartOrder
{
    static int compareElements (const Note& a, const Note& b) noexcept
    {
        return a.start < b.start ? -1 : (b.start < a.start ? 1 : 0);
    }
};

bool isMessageThread()
{
    return corvane::isMessageThread();
}

/** The standard MIDI file in the bytes, framed as the framework's reader takes it: that
    reader refuses a file with anything after its last track (the padding some programs
    write, the info chunk of a RIFF MIDI file), a track cut short, or a chunk of another kind
    among the tracks, all of which other programs read. So the header is copied with its
    six bytes, then the tracks it counts, each as far as the bytes go, leaving out chunks of
    other kinds and whatever follows. A RIFF MIDI file's standard file is its "data" chunk.
    Empty when the bytes hold no such file. */
juce::MemoryBlock framedMidiFile (const juce::MemoryBlock& bytes)
{
    const auto* d = static_cast<const juce::uint8*> (bytes.getData());
    const auto is = [d] (size_t at, const char* id) { return std::memcmp (d + at, id, 4) == 0; };
    size_t start = 0, end = bytes.getSize();

    if (end >= 12 && is (0, "RIFF") && is (8, "RMID"))
    {
        for (size_t pos = 12; pos + 8 <= end; pos += 8 + ((juce::ByteOrder::littleEndianInt (d + pos + 4) + 1u) & ~1u))
        {
            if (is (pos, "data"))
            {
                start = pos + 8;
                end = (size_t) juce::jmin ((juce::uint64) end, (juce::uint64) start + juce::ByteOrder::littleEndianInt (d + pos + 4));
                break;
            }
        }
    }

    if (end < start + 14 || ! is (start, "MThd") || juce::ByteOrder::bigEndianInt (d + start + 4) < 6)
        return {};

    juce::MemoryOutputStream out;
    out.write (d + start, 8 + 6);   // its length and track count are written below
    const auto format = juce::ByteOrder::bigEndianShort (d + start + 8);
    const auto declared = juce::ByteOrder::bigEndianShort (d + start + 10);
    int tracks = 0;

    for (auto pos = (juce::uint64) start + 8 + juce::ByteOrder::bigEndianInt (d + start + 4);
         tracks < declared && pos + 8 <= end;
         pos += 8 + (juce::uint64) juce::ByteOrder::bigEndianInt (d + pos + 4))
    {
        if (! is ((size_t) pos, "MTrk"))
            continue;

        const auto length = juce::jmin ((juce::uint64) juce::ByteOrder::bigEndianInt (d + pos + 4), end - (pos + 8));
        out.write ("MTrk", 4);
        out.writeIntBigEndian ((int) length);
        out.write (d + pos + 8, (size_t) length);
        ++tracks;
    }

    auto framed = out.getMemoryBlock();
    auto* header = static_cast<juce::uint8*> (framed.getData());
    header[4] = header[5] = header[6] = 0;
    header[7] = 6;
    // A single-track file whose track was not there, or that counts more, says so in its format.
    const auto shownFormat = format == 0 && tracks != 1 ? 1 : format;
    header[8] = (juce::uint8) (shownFormat >> 8);
    header[9] = (juce::uint8) shownFormat;
    header[10] = (juce::uint8) (tracks >> 8);
    header[11] = (juce::uint8) tracks;
    return framed;
}

void raiseIdCounter (const juce::Array<Note>& notes)
{
    for (const auto& n : notes)
        NoteIdCounter::raiseTo (n.id);
}
}

/** The one poll that tells the play listeners of every pattern that has some what
    another thread left behind. A pattern that leaves a start or stop wakes it; it looks
    at once and stops again when a look finds nothing. Message thread, but for wake(). */
class SequenceData::PlayStatePoll
{
public:
    void watch (SequenceData& pattern, bool watched)
    {
        if (watched)
            patterns.addIfNotAlreadyThere (&pattern);
        else
            patterns.removeFirstMatchingValue (&pattern);
    }

    void wake() noexcept            { poll.wake(); }
    bool isRunning() const          { return poll.isRunning(); }

private:
    bool tellPending()
    {
        bool any = false;

        // A listener may stop watching while this walks: the index is checked each time.
        for (int i = 0; i < patterns.size(); ++i)
            any = patterns.getUnchecked (i)->tellPendingPlayState() || any;

        return any;
    }

    juce::Array<SequenceData*> patterns;
    corvane::WakeablePoll poll { playStatePollMs, [this] { return tellPending(); } };
};

SequenceData::SequenceData (const juce::String& patternName)
    : corvane::GenericParameter (patternName)
{
    notes.ensureStorageAllocated (reservedNotes);
}

SequenceData::~SequenceData()
{
    playStatePoll->watch (*this, false);
}

bool SequenceData::arePlayStatesPolled()
{
    juce::SharedResourcePointer<PlayStatePoll> poll;
    return poll->isRunning();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> SequenceData::getAsXML()
{
    auto element = std::make_unique<juce::XmlElement> (name);
    element->setAttribute ("Notes", getNotesAsText());
    return element;
}

juce::String SequenceData::getNotesAsText() const
{
    juce::StringArray pieces;
    {
        const juce::ScopedLock sl (lock);

        for (const auto& n : notes)
            pieces.add (n.toString());
    }
    return pieces.joinIntoString (";");
}

void SequenceData::updateFromXML (juce::XmlElement* element)
{
    if (element == nullptr)
        return;

    juce::StringArray pieces;
    pieces.addTokens (element->getStringAttribute ("Notes"), ";", "");

    juce::Array<Note> loaded;
    loaded.ensureStorageAllocated (std::max (reservedNotes, pieces.size()));

    for (const auto& piece : pieces)
    {
        if (piece.trim().isEmpty())
            continue;

        if (auto n = Note::fromString (piece))
            loaded.add (*n);
    }

    // A text with no readable note is refused rather than emptying the pattern.
    if (loaded.isEmpty())
        return;

    raiseIdCounter (loaded);
    replaceNotes (loaded);
    sendParametersChanged();
}

//==============================================================================
bool SequenceData::updateFromMidiFile (const juce::File& file)
{
    const auto refuse = [this, &file] (const juce::String& why)
    {
        lastMidiImportProblem = "\"" + file.getFileName() + "\" was not imported: " + why;
        juce::Logger::writeToLog (lastMidiImportProblem);
        return false;
    };

    // A dropped name may be a pipe or a device: only a regular file is opened.
    auto opened = corvane::openRegularFile (file);

    if (opened.stream == nullptr)
        return refuse (opened.problem);

    auto& in = *opened.stream;

    if (in.getTotalLength() > maximumMidiFileBytes)
        return refuse ("it is bigger than " + juce::File::descriptionOfSizeInBytes (maximumMidiFileBytes));

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) maximumMidiFileBytes);
    const auto framedBytes = framedMidiFile (bytes);
    juce::MemoryInputStream framed (framedBytes, false);
    juce::MidiFile midiFile;

    // The reader pairs note-ons with note-offs itself, below; the framework's pairing
    // would cut a note short at the next note-on of its key.
    if (framedBytes.isEmpty() || ! midiFile.readFrom (framed, false))
        return refuse ("it is not a MIDI file");

    // Ticks to beats. With ticks per quarter note the beat position is the tick count over
    // it, whatever tempo changes the file holds. SMPTE files have no beats: their seconds
    // are taken as beats.
    const auto format = (int) midiFile.getTimeFormat();
    double ticksPerUnit = 1.0;

    if (format > 0)
    {
        ticksPerUnit = format;
    }
    else if (format < 0)
    {
        const auto fps = -(format >> 8);
        const auto ticksPerFrame = format & 0xff;
        const auto framesPerSecond = fps == 29 ? 29.97 : (double) fps;

        if (framesPerSecond <= 0.0 || ticksPerFrame <= 0)
            return refuse ("its time format is not usable");

        ticksPerUnit = framesPerSecond * ticksPerFrame;
    }

    // Beats past the last one a note may reach stay past it, and are refused below.
    const auto toBeats = [ticksPerUnit] (double ticks)
    {
        return (float) juce::jlimit (0.0, 2.0 * (double) Note::maximumBeats, ticks / ticksPerUnit);
    };

    const juce::MidiMessageSequence* source = nullptr;

    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        auto* track = midiFile.getTrack (t);

        if (track == nullptr || track->getNumEvents() < 2)
            continue;

        for (auto* e : *track)
        {
            if (e->message.isNoteOn())
            {
                source = track;
                break;
            }
        }
    }

    if (source == nullptr)
        return refuse ("it holds no notes");

    const auto trackEnd = toBeats (source->getEndTime());
    const auto noteOffTimes = noteOffTimesFirstInFirstOut (*source);
    juce::Array<Note> imported;
    imported.ensureStorageAllocated (reservedNotes);
    int notesOnOtherKeys = 0;

    for (int i = 0; i < source->getNumEvents(); ++i)
    {
        const auto& m = source->getEventPointer (i)->message;
        int noteNumber = 0;

        if (! m.isNoteOn())
            continue;

        // The framework's reader keeps data bytes as they are: a key or velocity above
        // 127 is no MIDI note (it would give a gain above 1, and no export could write it).
        if (m.getRawDataSize() < 3 || (m.getRawData()[1] & 0x80) != 0 || (m.getRawData()[2] & 0x80) != 0)
            return refuse ("it holds a note whose key or velocity is above 127, which MIDI does not allow");

        if (! noteForMidiKey (m.getNoteNumber(), noteNumber))
        {
            ++notesOnOtherKeys;
            continue;
        }

        Note n;
        n.note = noteNumber;
        n.start = toBeats (m.getTimeStamp());
        n.velocity = m.getFloatVelocity();
        n.id = NoteIdCounter::next();

        // A note-on without its note-off lasts to the end of the track, or a sixteenth
        // when nothing follows it: never a negative length.
        const auto paired = noteOffTimes[(size_t) i] >= 0.0;
        const auto end = paired ? toBeats (noteOffTimes[(size_t) i]) : trackEnd;
        n.length = end > n.start ? end - n.start : (paired ? 0.0f : 0.25f);

        if (n.start + n.length > Note::maximumBeats)
            return refuse ("it has notes past beat " + juce::String ((int) Note::maximumBeats) + ", which a pattern cannot hold");

        if (imported.size() >= corvane::limits::maximumNotesPerPattern)
            return refuse ("it holds more than " + juce::String (corvane::limits::maximumNotesPerPattern) + " notes");

        imported.add (n);
    }

    // A drum loop of another program's keys (a kick on 36) is no empty file.
    if (imported.isEmpty() && notesOnOtherKeys > 0)
        return refuse ("none of its " + juce::String (notesOnOtherKeys) + " notes is on a key this pattern's rows play");

    if (imported.isEmpty())
        return refuse ("it holds no notes");

    StartOrder order;
    imported.sort (order, true);
    replaceNotes (imported);
    lastMidiImportProblem = {};
    sendParametersChanged();
    return true;
}

std::vector<double> SequenceData::noteOffTimesFirstInFirstOut (const juce::MidiMessageSequence& track)
{
    // Notes on one key and channel end in the order they began: each note-off ends the
    // earliest note-on still open there, as other programs read overlapping notes.
    std::vector<double> offTimes ((size_t) track.getNumEvents(), -1.0);
    std::vector<std::deque<int>> open (16 * 128);

    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer (i)->message;

        if (! m.isNoteOnOrOff())
            continue;

        auto& onsOfKey = open[(size_t) ((m.getChannel() - 1) * 128 + (m.getNoteNumber() & 127))];

        if (m.isNoteOn())
        {
            onsOfKey.push_back (i);
        }
        else if (! onsOfKey.empty())
        {
            offTimes[(size_t) onsOfKey.front()] = m.getTimeStamp();
            onsOfKey.pop_front();
        }
    }

    return offTimes;
}

juce::MidiMessageSequence SequenceData::getAsMidiMessageSequence()
{
    juce::MidiMessageSequence sequence;
    double lastTick = 0.0;

    {
        const juce::ScopedLock sl (lock);

        for (const auto& n : notes)
        {
            // Rows beyond the MIDI keys are left out, never folded onto other keys.
            const auto key = midiKeyForNote (n);

            if (key < 0 || key > 127)
                continue;

            const auto velocity = velocityToMidi (n.velocity);
            const auto onTick = (double) n.start * ticksPerBeat;
            const auto offTick = (double) (float) (n.start + n.length) * ticksPerBeat;

            sequence.addEvent (juce::MidiMessage::noteOn (1, key, velocity).withTimeStamp (onTick));
            sequence.addEvent (juce::MidiMessage::noteOff (1, key, velocity).withTimeStamp (offTick));
            lastTick = std::max (lastTick, offTick);
        }
    }

    // The end-of-track event must come last in the track, also when notes run past the end.
    const auto endTick = std::max (lengthInBeats.load() * ticksPerBeat, lastTick);
    // No matching of pairs here: it would add a note-off where a note-on of the same key
    // falls inside an earlier note, and every reader would hear that note cut short.
    sequence.addEvent (juce::MidiMessage::endOfTrack().withTimeStamp (endTick));
    return sequence;
}

bool SequenceData::writeMidiFile (const juce::File& file)
{
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerBeat);
    midiFile.addTrack (getAsMidiMessageSequence());

    if (file.exists() && ! file.deleteFile())
        return false;

    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! midiFile.writeTo (out, 1))
        return false;

    out.flush();
    return out.getStatus().wasOk();
}

//==============================================================================
void SequenceData::insertInStartOrder (juce::Array<Note>& array, const Note& n)
{
    StartOrder order;
    array.addSorted (order, n);
}

void SequenceData::noteAdded (int note, float beat, float length, float velocity, juce::int64 id)
{
    addGridNote (note, beat, length, velocity, id, false);
}

void SequenceData::glideNoteAdded (int note, float beat, float length, float velocity, juce::int64 id)
{
    addGridNote (note, beat, length, velocity, id, true);
}

void SequenceData::addGridNote (int note, float beat, float length, float velocity, juce::int64 id, bool glide)
{
    Note n;
    n.note = note;
    n.start = beat;
    n.length = length;
    n.velocity = velocity;
    n.glide = glide;
    n.id = id;
    NoteIdCounter::raiseTo (id);

    const juce::ScopedLock sl (lock);
    insertInStartOrder (notes, n);
}

void SequenceData::noteRemoved (int note, float, float, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < notes.size(); ++i)
    {
        if (notes.getReference (i).id == id && notes.getReference (i).note == note)
        {
            notes.remove (i);
            releaseIfSounding (id);
            return;
        }
    }
}

void SequenceData::noteMoved (int, float, int newNote, float newBeat, float length, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (auto& n : notes)
    {
        if (n.id == id)
        {
            // A drag reports every step, also those that leave the note where it was.
            if (n.note != newNote || n.start != newBeat)
                releaseIfSounding (id);

            n.note = newNote;
            n.start = newBeat;
            n.length = length;
            break;
        }
    }

    StartOrder order;
    notes.sort (order, true);
}

void SequenceData::noteResized (int, float beat, float length, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (auto& n : notes)
    {
        if (n.id == id)
        {
            // Shortened to end before the play position, the pass never meets its end.
            if ((double) beat + (double) length <= playPosition.load() * gridBeats)
                releaseIfSounding (id);

            n.start = beat;
            n.length = length;
            return;
        }
    }
}

void SequenceData::setLengthInBeats (double beats)
{
    const juce::ScopedLock sl (lock);

    if (lengthInBeats.exchange (beats) != beats && numSoundingNotes > 0)
        lengthChangedWhileSounding = true;
}

void SequenceData::releaseNotesALengthChangeLeft (juce::MidiBuffer& midi, const Span& span, long double samplesPerBeat)
{
    if (! std::exchange (lengthChangedWhileSounding, false))
        return;

    // A note holds the place when it began before it and has not ended: the pass then
    // meets its end. One that begins right there is struck afresh by the pass.
    const auto holdsThePlace = [&] (const Note& n)
    {
        const auto end = (float) (n.start + n.length);

        if (span.inBeats)
            return n.start < span.beatStart && span.beatStart <= end;

        return beatsToSample (n.start, samplesPerBeat) < span.patternStart
            && span.patternStart <= beatsToSample (end, samplesPerBeat);
    };

    for (int i = 0; i < numSoundingNotes; ++i)
    {
        const auto id = soundingNotes[(size_t) i].id;
        const auto note = std::find_if (notes.begin(), notes.end(), [id] (const Note& n) { return n.id == id; });

        if (note == notes.end() || ! holdsThePlace (*note))
            releaseIfSounding (id);
    }

    releaseEditedNotes (midi, span.blockStart);
}

void SequenceData::releaseIfSounding (juce::int64 id) noexcept
{
    for (int i = 0; i < numSoundingNotes; ++i)
    {
        if (soundingNotes[(size_t) i].id == id)
        {
            if (numKeysToRelease < (int) keysToRelease.size())
                keysToRelease[(size_t) numKeysToRelease++] = soundingNotes[(size_t) i].key;

            return;
        }
    }
}

void SequenceData::noteSounds (juce::int64 id, int key) noexcept
{
    // The held list cleared from elsewhere (a mute) leaves no note sounding but this one.
    if (heldNotes.size() <= 1)
        numSoundingNotes = 0;

    if (numSoundingNotes < (int) soundingNotes.size())
        soundingNotes[(size_t) numSoundingNotes++] = { id, key };
}

void SequenceData::noteStopsSounding (int key) noexcept
{
    for (int i = 0; i < numSoundingNotes; ++i)
    {
        if (soundingNotes[(size_t) i].key == key)
        {
            std::copy (soundingNotes.begin() + i + 1, soundingNotes.begin() + numSoundingNotes, soundingNotes.begin() + i);
            --numSoundingNotes;
            return;
        }
    }
}

void SequenceData::releaseEditedNotes (juce::MidiBuffer& midi, int sample)
{
    for (int i = 0; i < numKeysToRelease; ++i)
    {
        const auto key = keysToRelease[(size_t) i];

        // Held no more when the pass, a stop or a mute has let it go meanwhile.
        if (heldNotes.contains (key))
        {
            heldNotes.removeFirst (key);
            noteStopsSounding (key);
            midi.addEvent (juce::MidiMessage::noteOff (1, key & 127, (juce::uint8) 127), sample);
        }
    }

    numKeysToRelease = 0;
}

void SequenceData::noteChangeVelocity (int, float, float, float velocity, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (auto& n : notes)
        if (n.id == id)
            n.velocity = velocity;
}

void SequenceData::noteChangePan (int, float, float, float pan, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (auto& n : notes)
        if (n.id == id)
            n.pan = pan;
}

void SequenceData::reverseNoteChange (bool reverse, juce::int64 id)
{
    const juce::ScopedLock sl (lock);

    for (auto& n : notes)
    {
        if (n.id == id)
        {
            n.reverse = reverse;
            return;
        }
    }
}

void SequenceData::allNotesRemoved()
{
    const juce::ScopedLock sl (lock);

    for (int i = 0; i < numSoundingNotes; ++i)
        releaseIfSounding (soundingNotes[(size_t) i].id);

    notes.clearQuick();
}

void SequenceData::playingPositionChanged (float fraction)
{
    gridPositionSeconds = secondsPerBeat.load() * gridBeats * (double) fraction;
    gridPositionSamples = (juce::int64) (sampleRate.load() * gridPositionSeconds);
}

juce::int64 SequenceData::addNote (int note, float start, float length, float velocity)
{
    Note n;
    n.note = note;
    n.start = start;
    n.length = length;
    n.velocity = velocity;
    n.id = NoteIdCounter::next();

    const juce::ScopedLock sl (lock);
    insertInStartOrder (notes, n);
    return n.id;
}

//==============================================================================
juce::Array<Note> SequenceData::makeCopyOfNoteArray() const
{
    const juce::ScopedLock sl (lock);
    return notes;
}

void SequenceData::pasteFromNoteArray (const juce::Array<Note>& newNotes)
{
    juce::Array<Note> copy;
    copy.ensureStorageAllocated (std::max (reservedNotes, newNotes.size()));
    copy.addArray (newNotes);
    raiseIdCounter (copy);
    replaceNotes (copy);
}

void SequenceData::transposeNotes (int delta)
{
    {
        const juce::ScopedLock sl (lock);

        for (auto& n : notes)
        {
            if (delta != 0)
                releaseIfSounding (n.id);

            n.note += delta;
        }
    }

    sendParametersChanged();
}

void SequenceData::clearNotes()
{
    allNotesRemoved();
    samplesPlayed = 0;
    sendParametersChanged();
}

int SequenceData::getNumNotes() const
{
    const juce::ScopedLock sl (lock);
    return notes.size();
}

void SequenceData::replaceNotes (juce::Array<Note>& newNotes)
{
    newNotes.ensureStorageAllocated (reservedNotes);
    const juce::ScopedLock sl (lock);

    // A paste or an imported file over a playing pattern: what sounds and is not among the
    // new notes as it was would never meet its end.
    const auto heldAsItWas = [&] (juce::int64 id)
    {
        const auto sameId = [id] (const Note& n) { return n.id == id; };
        const auto before = std::find_if (notes.begin(), notes.end(), sameId);
        const auto after = std::find_if (newNotes.begin(), newNotes.end(), sameId);
        return before != notes.end() && after != newNotes.end() && before->note == after->note
            && before->start == after->start && before->length == after->length;
    };

    for (int i = 0; i < numSoundingNotes; ++i)
        if (! heldAsItWas (soundingNotes[(size_t) i].id))
            releaseIfSounding (soundingNotes[(size_t) i].id);

    notes.swapWith (newNotes);
}

//==============================================================================
void SequenceData::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
        return;

    // The counts stand for beats played: at the new rate the same beats take other counts.
    if (const auto old = sampleRate.load(); old > 0.0 && old != newSampleRate)
        rescaleCounts ((long double) newSampleRate / (long double) old);

    sampleRate = newSampleRate;
}

void SequenceData::rescaleCounts (long double ratio) noexcept
{
    samplesPlayed = rescaled (samplesPlayed.load(), ratio);
    startOffset = rescaled (startOffset.load(), ratio);
    keyStopSamples = rescaled (keyStopSamples.load(), ratio);
    lengthInSamples = computeLengthInSamples();
}

juce::int64 SequenceData::computeLengthInSamples() const noexcept
{
    const auto tempo = (long double) bpm.load();

    if (! (tempo > 0.0L))
        return 0;

    // Dividing last keeps whole lengths whole (16 beats at 90 BPM are 470400 samples).
    const auto samples = (long double) sampleRate.load() * (long double) rate.load()
                       * (long double) lengthInBeats.load() * 60.0L / tempo;

    // Anything below one sample (a length or rate of 0) is no pattern to play; the upper
    // bound keeps the conversion defined.
    if (! std::isfinite ((double) samples) || samples < 1.0L || samples > 1.0e15L)
        return 0;

    return (juce::int64) samples;
}

void SequenceData::setPlay (bool play, int position)
{
    lengthInSamples = computeLengthInSamples();
    triggerPosition = position;

    if (! play)
        stopPosition = position;

    playing = play;

    if (play)
        samplesPlayed = startOffset.load();

    (play ? startedSinceLastBlock : stoppedSinceLastBlock) = true;

    notesSounding = false;
    playOrStopTriggered (play);
    keyStopWindow = false;
    announcePlayState();
}

void SequenceData::setPlayFromKey (bool on, int position)
{
    lengthInSamples = computeLengthInSamples();
    triggerPosition = position;

    if (! on)
        stopPosition = position;

    keyTriggered = on;
    samplesPlayed = startOffset.load();
    playing = on;
    (on ? startedSinceLastBlock : stoppedSinceLastBlock) = true;
    playOrStopTriggered (on);
    notesSounding = false;
    keyStopWindow = ! on;

    if (! on)
        keyStopSamples = 0;

    announcePlayState();
}

void SequenceData::addPlayListener (PlayListener* listener)
{
    if (listener == nullptr)
        return;

    playListeners.addIfNotAlreadyThere (listener);
    playStatePoll->watch (*this, true);

    // A start or stop left while nobody listened is told to the new listener.
    if (playStatePending.load())
        playStatePoll->wake();
}

void SequenceData::removePlayListener (PlayListener* listener)
{
    playListeners.removeFirstMatchingValue (listener);

    if (playListeners.isEmpty())
        playStatePoll->watch (*this, false);
}

void SequenceData::announcePlayState()
{
    // The audio thread must not call into the views: it leaves a flag that the message
    // thread's timer picks up.
    if (isMessageThread())
    {
        playStatePending = false;
        tellPlayListeners();
    }
    else
    {
        playStatePending = true;
        playStatePoll->wake();
    }
}

void SequenceData::tellPlayListeners()
{
    const auto isPlaying = playing.load();

    for (int i = 0; i < playListeners.size(); ++i)
        playListeners.getUnchecked (i)->playStateChanged (isPlaying, patternIndex);
}

bool SequenceData::tellPendingPlayState()
{
    if (! playStatePending.exchange (false))
        return false;

    tellPlayListeners();
    return true;
}

//==============================================================================
juce::uint8 SequenceData::velocityToMidi (float velocity) noexcept
{
    const auto scaled = std::nearbyint (velocity * 127.0f);

    if (! (scaled > 0.0f))
        return 0;

    return (juce::uint8) std::min (scaled, 127.0f);
}

long double SequenceData::takeTempo (long double givenSecondsPerBeat, double infoBpm) noexcept
{
    if (infoBpm > 0.0 && std::isfinite (infoBpm))
        bpm = infoBpm;

    auto spb = givenSecondsPerBeat;

    if (! (spb > 0.0L) || ! std::isfinite ((double) spb))
        spb = 60.0L / (long double) bpm.load();

    secondsPerBeat = (double) spb;

    // The length in samples follows the tempo (and the length and rate) of this very
    // block: a pattern started at another tempo keeps its length in beats.
    lengthInSamples = computeLengthInSamples();
    return spb;
}

void SequenceData::releaseHeldNotes (juce::MidiBuffer& midi, int sample)
{
    for (int i = 0, count = heldNotes.size(); i < count; ++i)
    {
        releasingHeldNote (heldNotes[i], sample);
        midi.addEvent (juce::MidiMessage::noteOff (1, heldNotes[i] & 127, (juce::uint8) 127), sample);
    }

    heldNotes.clear();
    numSoundingNotes = 0;
}

void SequenceData::sendNoteOn (juce::MidiBuffer& midi, const Note& note, int offset, int sample)
{
    const auto number = offset + note.note;
    heldNotes.add (number);
    noteSounds (note.id, number);
    midi.addEvent (juce::MidiMessage::noteOn (1, number & 127, velocityToMidi (note.velocity)), sample);
}

bool SequenceData::sendNoteOff (juce::MidiBuffer& midi, const Note& note, int offset, int sample)
{
    const auto number = offset + note.note;

    // A note whose start an edit moved past the pattern's place never sounded: its end
    // must not let go of the same key held by someone else (another block of the song,
    // another pattern or a player on the shared slice instrument). Only a note-on the
    // full list could not hold is let go unheld.
    if (! heldNotes.removeFirst (number) && heldNotes.size() < HeldNotes::capacity)
        return false;

    noteStopsSounding (number);
    midi.addEvent (juce::MidiMessage::noteOff (1, number & 127, velocityToMidi (note.velocity)), sample);
    return true;
}

juce::int64 SequenceData::beginBlock (juce::int64 counted, juce::int64 length, bool looping, bool isPlaying) noexcept
{
    if (counted % length == 0)
        catchUp = false;

    const auto p = looping ? counted % length : counted;

    if (isPlaying && lastIsPlaying != isPlaying && p > 0)
        catchUp = true;

    return p;
}

double SequenceData::endBlock (int n, juce::int64 p, long double sr, long double spb, bool isPlaying) noexcept
{
    samplesPlayed += n;
    catchUp = false;
    lastIsPlaying = isPlaying;

    const auto denominator = spb * (long double) gridBeats;
    const auto fraction = denominator > 0.0L ? (double) (((long double) std::max<juce::int64> (0, p) / sr) / denominator) : 0.0;
    playPosition = fraction;
    return fraction;
}

int SequenceData::takeEdgeSample (std::atomic<bool>& edge, int n) noexcept
{
    if (! edge.exchange (false))
        return -1;

    const auto at = &edge == &stoppedSinceLastBlock ? stopPosition.load() : triggerPosition.load();
    return juce::jlimit (0, std::max (0, n - 1), at);
}

int SequenceData::takeStartSample (int n) noexcept
{
    const auto key = keyDownPosition.load();
    const auto at = takeEdgeSample (startedSinceLastBlock, n);
    return at >= 0 && key >= 0 ? juce::jlimit (0, std::max (0, n - 1), key) : at;
}

bool SequenceData::followHostBeat (int firstSample, int endSample, int n, bool restarted, bool keepsOwnPlace,
                                   BeatWindow& w, bool nearest, const SongEdge& songStartEdge,
                                   const SongEdge& songStopEdge) noexcept
{
    const auto r = (long double) rate.load();

    if (clock == nullptr || ! clock->followsHost || ! (r > 0.0L) || ! (clock->beatsPerSample > 0.0L))
    {
        anchored = false;
        return false;
    }

    const auto& c = *clock;
    const auto rounding = MusicalClock::roundingBeats;
    w.samplesPerBeat = r / c.beatsPerSample;
    w.firstSample = firstSample;

    // A block that runs on continues where the previous one's beats ended; a start takes
    // the beat of its own sample, and a beat the host's rounding put just before it, as
    // does a pattern standing at the host's beat after a jump. One that keeps its own
    // place runs on after a jump from where it was, not before. A start from the song
    // takes the beat the song block gives.
    const bool songStarts = restarted && songStartEdge.set;
    auto hostFrom = c.startOfWindow (nearest);

    if (songStarts)
        hostFrom = songStartEdge.from;
    else if (restarted || ! c.continuous)
        hostFrom = c.edgeAt (firstSample, nearest) - (restarted || ! keepsOwnPlace ? rounding : 0.0L);

    if (restarted)
        keyDownBeat = songStarts ? songStartEdge.beat : c.beatAt (firstSample);

    // A stop inside the block leaves out a beat the rounding put just before it, but not
    // one that came with the start; a stop from the song ends on the song block's last beat.
    auto hostTo = c.endOfWindow (nearest);

    if (songStopEdge.set)
    {
        hostTo = songStopEdge.beat;
    }
    else if (endSample < n)
    {
        const auto stop = c.edgeAt (endSample, nearest);
        hostTo = std::max (stop - rounding, std::min (stop, keyDownBeat + rounding));
    }

    if (! keepsOwnPlace)
    {
        anchorBeat = 0.0L;
        anchored = true;
    }
    else if (songStarts)
    {
        // The song block's first beat is the pattern's beat 0, to the sample's fraction.
        anchorBeat = songStartEdge.beat;
        anchoredRate = r;
        anchored = true;
    }
    else if (restarted || ! anchored || ! c.continuous || r != anchoredRate)
    {
        // Where the pattern stands now: startOffset samples in at a start; after a jump or
        // a change of rate, where its last block left it; once the host starts, where its
        // own count has brought it. From here on it keeps its place against the beat.
        const auto position = restarted || ! anchored ? (long double) samplesPlayed.load() / w.samplesPerBeat
                                                      : beatsPlayed;
        anchorBeat = c.beatAt (firstSample) - position * r;
        anchoredRate = r;
        anchored = true;
    }

    w.to = (hostTo - anchorBeat) / r;
    w.from = std::min (w.to, (hostFrom - anchorBeat) / r);
    w.atZero = (c.beatAtStart - anchorBeat) / r;
    beatsPlayed = (c.beatAt (endSample) - anchorBeat) / r;
    return true;
}
