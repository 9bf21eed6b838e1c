-- Loads the prepared session and plays the two beat tracks as a musician's session would:
-- the tempo changes from 120 to 140 BPM at bar 3; "QuarnDrums" holds the first drum
-- pattern's key and "QuarnBass" the first bass pattern's over bars 3-5 and from bar 9 to
-- the fourth beat of bar 11, so that every key goes down on a bar line and comes up on a
-- beat. The host's own export renders bars 1-12 (QUARN_STAGE "export"), or the transport
-- loops bars 3-5 until the loop has jumped back three times (QUARN_STAGE "loop"). The probe after each instrument gives where
-- every sound on the pattern's bus starts, the probe before it where the keys arrived.
-- Every expected hit must start within 1 ms of the sample the session's tempo map gives its
-- beat, and every start must be such a hit: the key-down beat's note is there, the key-up
-- beat's is not, and the loop's first beat sounds on every pass. Prints "PASSED" when all
-- holds; a failure names the beat, the expected and the heard sample and the call size.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local stage = assert(os.getenv("QUARN_STAGE"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))

-- As the state script writes the patterns (both 8 beats long) and the building script the
-- key regions, in beats; the drum pattern starts at its key, the bass pattern runs with
-- the host's beat from beat 0.
local drumHits, bassNotes, patternBeats = { 0, 1, 2, 3, 4, 5, 6, 7 }, { 0, 1.5, 3, 5.5 }, 8
local keyRanges = { { 8, 16 }, { 32, 43 } }
local loopStart, loopEnd, exportEnd = 8, 16, 48
local drumKey, bassKey = 4, 8
local loud, silent = 0.01, 3.0e-5      -- -40 and -90 dBFS

-- The probe's memory (see ardour_probe.lua).
local header, maxOnsets, maxKeys = 6, 2000, 400
local keyBase = header + 3 * maxOnsets
local callBase = keyBase + 4 * maxKeys

AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(dir, name), "the session could not be loaded")

local tpb = Temporal.ticks_per_beat
local rate = Session:nominal_sample_rate()
local block = Session:get_block_size()
local tolerance = rate / 1000

local function sample_of(beat) return Temporal.timepos_t.from_ticks(math.floor(beat * tpb + 0.5)):samples() end

local function beat_of(sample)
    local beats, ticks = tostring(Temporal.TempoMap.read():quarters_at_sample(sample)):match("^(-?%d+):(-?%d+)$")
    return tonumber(beats) + tonumber(ticks) / tpb
end

local function probes_of(track)
    local found = {}
    for i = 0, 64 do
        local p = track:nth_processor(i)
        if p:isnil() then break end
        if p:display_name() == "Quarn Test Probe" then found[#found + 1] = p:to_insert():plugin(0):to_luaproc():shmem() end
        if not track:the_instrument():isnil() and p:sameinstance(track:the_instrument()) then found.instrumentAt = #found end
    end
    assert(#found == 2 and found.instrumentAt == 1, track:name() .. " has no probe before and after its instrument")
    return { keys = found[1], sound = found[2] }
end

-- Beats from `from` up to (not on) `to` at which a pattern held over that stretch strikes.
local function drum_beats(from, to)
    local beats = {}
    for start = from, to - 1e-9, patternBeats do
        for _, h in ipairs(drumHits) do
            if start + h < to - 1e-9 then beats[#beats + 1] = start + h end
        end
    end
    return beats
end

local function bass_beats(from, to)
    local beats = {}
    for start = math.floor(from / patternBeats) * patternBeats, to - 1e-9, patternBeats do
        for _, n in ipairs(bassNotes) do
            if start + n >= from - 1e-9 and start + n < to - 1e-9 then beats[#beats + 1] = start + n end
        end
    end
    return beats
end

local parts = {
    { track = "QuarnDrums", key = drumKey, channel = 3, what = "drums", beats = drum_beats },
    { track = "QuarnBass", key = bassKey, channel = 5, what = "bass", beats = bass_beats },
}
for _, part in ipairs(parts) do
    local route = Session:route_by_name(part.track)
    assert(not route:isnil(), "track " .. part.track .. " is missing")
    part.route = route
    part.probes = probes_of(route:to_track())
    assert(route:n_outputs():n_audio() == 6, part.track .. " does not take all six outputs")
    assert(route:playback_latency(true) == 0, part.track .. " is delayed by the host")
end

-- The first 40 failures are printed, then only counted.
local failures = 0
local function check(condition, text)
    if not condition then
        failures = failures + 1
        if failures <= 40 then print("FAILED: " .. text) end
    end
end

-- Polls a condition every 5 ms until it holds, but not past `limit` seconds.
local function wait(condition, limit)
    local start = ARDOUR.LuaAPI.monotonic_time()
    while not condition() do
        if ARDOUR.LuaAPI.monotonic_time() - start > limit * 1e6 then return false end
        ARDOUR.LuaAPI.usleep(5000)
    end
    return true
end

local function send(route, bytes)
    local parser = ARDOUR.RawMidiParser()
    for _, b in ipairs(bytes) do
        if parser:process_byte(b) then
            assert(route:to_track():to_midi_track():write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer()),
                   "the MIDI event was not taken")
        end
    end
end

-- The loudest sample of the instrument's latest call, any output (its meter would fall
-- off slowly).
local function level(part)
    return part.probes.sound:to_float(5):array()[1]
end

-- The restored samples may still be on their way into the instrument: with the transport
-- standing, each part's key sounds once it has them (the bass pattern runs on its own
-- clock then). Then all is silent again before the transport rolls.
local started = ARDOUR.LuaAPI.monotonic_time()
for _, part in ipairs(parts) do
    local key = part.what == "drums" and 12 or part.key
    send(part.route, { 0x90, key, 110 })
    check(wait(function() return level(part) > loud end, 10),
          part.track .. " did not sound when its key was pressed with the transport standing")
    send(part.route, { 0x80, key, 0 })
end
check(wait(function()
    for _, part in ipairs(parts) do
        if level(part) > silent then return false end
    end
    return true
end, 10), "the beat tracks did not fall silent before the transport rolled")
print(string.format("the parts sounded and fell silent again: %.1f s", (ARDOUR.LuaAPI.monotonic_time() - started) / 1e6))

local function read(shm)
    local a = shm:to_int(0):array()
    local r = { onsets = {}, keys = {}, passes = {} }
    for i = 0, a[1] - 1 do
        local j = header + 3 * i
        r.onsets[#r.onsets + 1] = { channel = a[j + 1], sample = a[j + 2], pass = a[j + 3] }
    end
    for i = 0, a[2] - 1 do
        local j = keyBase + 4 * i
        r.keys[#r.keys + 1] = { on = a[j + 1] == 0x90, key = a[j + 2], sample = a[j + 3], pass = a[j + 4] }
    end
    -- The stretches played without a jump, as the probe counts its passes.
    local next = nil
    for i = 0, a[3] - 1 do
        local at, n = a[callBase + 2 * i + 1], a[callBase + 2 * i + 2]
        if at ~= next then r.passes[#r.passes + 1] = { from = at, to = at } end
        r.passes[#r.passes].to = at + n
        next = at + n
    end
    return r
end

local function clear()
    for _, part in ipairs(parts) do
        part.probes.keys:clear()
        part.probes.sound:clear()
    end
end

-- Judges one run of a part: in every pass, each expected beat the pass covers has an
-- onset within 1 ms of its sample, and each onset is such a hit. The last pass may have
-- been stopped: only what lies 0.1 s before its end is judged.
local function judge(run, part, expected, notes)
    local sound = read(part.probes.sound)
    local margin = rate / 10
    local heard, worst = 0, 0.0
    local count = 0
    for p, pass in ipairs(sound.passes) do
        local last = p == #sound.passes and pass.to - margin or pass.to
        local onsets = {}
        for _, o in ipairs(sound.onsets) do
            if o.pass == p and o.channel == part.channel and o.sample < last then onsets[#onsets + 1] = { sample = o.sample } end
        end
        for _, beat in ipairs(expected) do
            local want = sample_of(beat)
            if want >= pass.from and want < last then
                count = count + 1
                local best = nil
                for _, o in ipairs(onsets) do
                    if not o.used and (best == nil or math.abs(o.sample - want) < math.abs(best.sample - want)) then best = o end
                end
                local note = notes(beat, p)
                if best ~= nil and math.abs(best.sample - want) <= tolerance then
                    best.used = true
                    heard = heard + 1
                    worst = math.max(worst, math.abs(best.sample - want) / rate * 1000)
                else
                    check(false, string.format("%s, %s, pass %d: the hit of beat %.2f%s is missing: expected at sample %d, "
                                               .. "nearest sound start at sample %s, calls of %d samples",
                                               run, part.what, p, beat, note, want, best and tostring(best.sample) or "none", block))
                end
            end
        end
        for _, o in ipairs(onsets) do
            check(o.used, string.format("%s, %s, pass %d: a sound starts at sample %d (beat %.3f)%s that is no hit of the "
                                        .. "pattern, calls of %d samples", run, part.what, p, o.sample, beat_of(o.sample),
                                        notes(beat_of(o.sample), p, true), block))
        end
    end
    print(string.format("%s, %s: %d passes, %d of %d hits on their beat (worst %.3f ms)", run, part.what, #sound.passes,
                        heard, count, worst))
    check(count > 0, run .. ", " .. part.what .. ": nothing was expected, the run did not play")
end

-- Where the keys arrived: a key-down on its bar line, a key-up on its beat (when `ups`:
-- a stopped loop lifts its held key where it stops).
local function judge_keys(run, part, ranges, ups)
    local keys = read(part.probes.keys)
    local seen = 0
    for _, k in ipairs(keys.keys) do
        if k.key == part.key and (k.on or ups) then
            local near = nil
            for _, r in ipairs(ranges) do
                for _, b in ipairs({ r[1], r[2] }) do
                    if math.abs(sample_of(b) - k.sample) <= 1 then near = b end
                end
            end
            check(near ~= nil, string.format("%s, %s: the host sent key %s at sample %d (beat %.3f), on none of the region's edges",
                                             run, part.what, k.on and "down" or "up", k.sample, beat_of(k.sample)))
            if k.on then seen = seen + 1 end
        end
    end
    check(seen > 0, run .. ", " .. part.what .. ": the host sent no key")
end

local function key_notes(ranges)
    return function(beat, pass, extra)
        for _, r in ipairs(ranges) do
            if math.abs(beat - r[1]) < 0.01 then return pass > 1 and " (the loop's first beat)" or " (the key-down beat)" end
            if extra and math.abs(beat - r[2]) < 0.02 then return " (on the key-up beat)" end
        end
        return ""
    end
end

local function tempo_at(beat) return Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t.from_ticks(beat * tpb)) end
print(string.format("%.0f BPM in bar 1, %.0f BPM in bar 3 (its first beat at sample %d), bar 9 at sample %d; calls of %d samples at %d Hz",
                    tempo_at(0), tempo_at(9), sample_of(8), sample_of(32), block, rate))
check(math.abs(tempo_at(9) - 140) < 1e-6 and sample_of(32) == 685714, "the session's tempo map does not change to 140 BPM at bar 3")

if stage == "export" then
    -- The host's export of bars 1-12: the keys over bars 3-5 and from bar 9.
    clear()
    -- Ardour 7.3's export object may abort the host when Lua collects it (see the shell
    -- script); with the collector stopped that happens only as the session closes, after
    -- the verdict is printed, never in the middle of the export or its judging.
    collectgarbage("stop")
    started = ARDOUR.LuaAPI.monotonic_time()
    local export = Session:simple_export()
    export:set_range(0, sample_of(exportEnd))
    export:set_folder(dir .. "/export")
    export:set_name("beats")
    check(export:check_outputs() and export:run_export(), "the host's export did not run")
    print(string.format("export of bars 1-12: %.1f s", (ARDOUR.LuaAPI.monotonic_time() - started) / 1e6))
    for _, part in ipairs(parts) do
        local expected = {}
        for _, r in ipairs(keyRanges) do
            for _, b in ipairs(part.beats(r[1], r[2])) do expected[#expected + 1] = b end
        end
        judge_keys("export", part, keyRanges, true)
        judge("export", part, expected, key_notes(keyRanges))
    end
end

if stage == "loop" then
    -- The transport loops bars 3-5 from the loop's start until it has jumped back three times
    -- and played the fourth pass's first beat.
    local loop = Session:locations():auto_loop_location()
    check(loop ~= nil and math.abs(loop:start():samples() - sample_of(loopStart)) <= 1
          and math.abs(loop:_end():samples() - sample_of(loopEnd)) <= 1,
          "the session's loop range is not bars 3-5")
    clear()
    started = ARDOUR.LuaAPI.monotonic_time()
    Session:request_locate(sample_of(loopStart), false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    check(wait(function() return Session:transport_sample() == sample_of(loopStart) end, 10), "the transport did not move to bar 3")
    Session:request_play_loop(true, false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    local drums = parts[1].probes.sound
    local played = wait(function()
        local a = drums:to_int(0):array()
        return a[4] >= 4 and a[5] > sample_of(loopStart + 1)
    end, 60)
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    check(wait(function() return Session:transport_stopped() end, 10), "the transport did not stop")
    Session:request_play_loop(false, false)
    check(played, "the loop did not play four passes within a minute")
    print(string.format("loop of bars 3-5: %.1f s", (ARDOUR.LuaAPI.monotonic_time() - started) / 1e6))
    for _, part in ipairs(parts) do
        judge_keys("loop", part, { { loopStart, loopEnd } }, false)
        judge("loop", part, part.beats(loopStart, loopEnd), key_notes({ { loopStart, loopEnd } }))
    end
end

if failures == 0 then print("PASSED") else print(string.format("%d checks failed", failures)) end
