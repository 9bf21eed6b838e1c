-- Loads the prepared session and, with the transport stopped, plays drum key 12 (lane 1)
-- into one track at a time through the track's MIDI input, reading the track's meter
-- (the plug-in's outputs on the track) and the master bus's (what the user hears, left and
-- right). Tracks 1-3, set up as the README says to hear all three buses (strict I/O off,
-- panner bypassed), send their drums into rack FX1, FX2 and FX3: that bus alone must sound
-- on the track, and the master must hear it on both channels, equally. Track 4, with the
-- host's defaults, sends its drums into FX1: heard on both channels; track 5 leaves them
-- in FX2, which that track does not take: silent. Everything is silent before each note.
-- Prints "PASSED" when all holds.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))
local loud, silent = -40.0, -90.0      -- dBFS: the hit peaks near -17 dBFS

AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(dir, name), "the session could not be loaded")

-- Per track: how many outputs it has, the rack its drums go to, and whether the master
-- hears them.
local layout = { { 6, 1, true }, { 6, 2, true }, { 6, 3, true }, { 2, 1, true }, { 2, 2, false } }
local tracks = {}
for k = 1, #layout do
    local route = Session:route_by_name("Quarn" .. k)
    assert(not route:isnil(), "track Quarn" .. k .. " is missing")
    tracks[k] = route:to_track():to_midi_track()
    assert(not tracks[k]:isnil(), "Quarn" .. k .. " is not a MIDI track")
    assert(tracks[k]:n_outputs():n_audio() == layout[k][1],
           "Quarn" .. k .. " does not have " .. layout[k][1] .. " outputs")
end
local master = Session:master_out()
assert(master:n_outputs():n_audio() == 2, "the master bus is not stereo")

local function send(track, bytes)
    local parser = ARDOUR.RawMidiParser()
    for _, b in ipairs(bytes) do
        if parser:process_byte(b) then
            assert(track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer()),
                   "the MIDI event was not taken")
        end
    end
end

-- The loudest level of each channel of some routes' peak meters over a stretch of engine
-- cycles, read together (the MIDI channels come first on a MIDI track's meter); with
-- `heard`, longer, until it holds of the levels (a busy machine may be late with a note),
-- but not past five seconds.
local function loudest(routes, polls, heard)
    local levels = {}
    for r, route in ipairs(routes) do
        levels[r] = {}
        for ch = 1, route[2] do levels[r][ch] = -math.huge end
    end
    local poll = 0
    while poll < polls or (heard and poll < 250 and not heard(levels)) do
        poll = poll + 1
        ARDOUR.LuaAPI.usleep(20000)
        for r, route in ipairs(routes) do
            local meter = route[1]:peak_meter()
            local first = meter:input_streams():n_midi()
            for ch = 1, route[2] do
                levels[r][ch] = math.max(levels[r][ch], meter:meter_level(first + ch - 1, ARDOUR.MeterType.MeterPeak))
            end
        end
    end
    return levels
end

-- Waits until the master is silent again (the last note's tail has gone): false if not.
local function quiet()
    for _ = 1, 100 do
        local levels = loudest({ { master, 2 } }, 5)[1]
        if levels[1] < silent and levels[2] < silent then return true end
    end
    return false
end

local function line(label, levels)
    local text = label
    for _, level in ipairs(levels) do text = text .. string.format(" %.1f", level) end
    print(text)
end

local failures = 0
local function check(condition, text)
    if not condition then
        print("FAILED: " .. text)
        failures = failures + 1
    end
end

for k = 1, #layout do
    local outputs, drums, heard = layout[k][1], layout[k][2], layout[k][3]
    check(quiet(), string.format("the master did not fall silent before Quarn%d's note", k))
    local before = loudest({ { tracks[k], outputs } }, 10)[1]

    send(tracks[k], { 0x90, 12, 110 })
    local after = loudest({ { tracks[k], outputs }, { master, 2 } }, 40,
                          heard and function(levels) return levels[2][1] > loud and levels[2][2] > loud end)
    send(tracks[k], { 0x80, 12, 0 })
    local track, mix = after[1], after[2]

    line(string.format("Quarn%d (drums into FX%d), outputs 1-%d before the note, dBFS:", k, drums, outputs), before)
    line(string.format("Quarn%d (drums into FX%d), outputs 1-%d after note 12, dBFS:", k, drums, outputs), track)
    line(string.format("Quarn%d master left and right after note 12, dBFS:", k), mix)

    for ch = 1, outputs do
        local bus = (ch + 1) // 2
        check(before[ch] < silent, string.format("Quarn%d output %d sounded before any note (%.1f dBFS)", k, ch, before[ch]))
        if bus == drums then
            check(track[ch] > loud,
                  string.format("Quarn%d output %d (bus FX%d) stayed silent after the drum key (%.1f dBFS)", k, ch, bus, track[ch]))
        else
            check(track[ch] < silent,
                  string.format("Quarn%d output %d (bus FX%d) sounded although its drums go to FX%d (%.1f dBFS)", k, ch, bus, drums, track[ch]))
        end
    end
    for ch = 1, 2 do
        local side = ch == 1 and "left" or "right"
        if heard then
            check(mix[ch] > loud, string.format("Quarn%d's drums in FX%d were not heard on the %s channel (%.1f dBFS)", k, drums, side, mix[ch]))
        else
            check(mix[ch] < silent, string.format("Quarn%d's drums in FX%d sounded on the %s channel (%.1f dBFS)", k, drums, side, mix[ch]))
        end
    end
    if heard then
        check(math.abs(mix[1] - mix[2]) < 1.0, string.format("Quarn%d's drums are %.1f dBFS left and %.1f dBFS right", k, mix[1], mix[2]))
    end
end

if failures == 0 then print("PASSED") end
