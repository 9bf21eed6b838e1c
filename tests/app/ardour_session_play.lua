-- Loads the prepared session and, with the transport stopped, plays drum key 12 (lane 1)
-- into each track through the track's MIDI input. On the first three tracks (six outputs
-- each) track k's instance sends its drums into rack FXk: its output bus k must sound and
-- its other two buses, and every bus before the note, must stay silent. On the two tracks
-- with the host's defaults (one stereo output, the first bus), the drums sent into FX1
-- sound and the drums left in FX2 are silent. Prints "PASSED" when all holds.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))
local loud, silent = -40.0, -90.0      -- dBFS: the hit peaks near -17 dBFS

AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(dir, name), "the session could not be loaded")

-- Per track: how many outputs it has, and the rack its drums go to.
local layout = { { 6, 1 }, { 6, 2 }, { 6, 3 }, { 2, 1 }, { 2, 2 } }
local tracks = {}
for k = 1, #layout do
    local route = Session:route_by_name("Quarn" .. k)
    assert(not route:isnil(), "track Quarn" .. k .. " is missing")
    tracks[k] = route:to_track():to_midi_track()
    assert(not tracks[k]:isnil(), "Quarn" .. k .. " is not a MIDI track")
    assert(tracks[k]:n_outputs():n_audio() == layout[k][1],
           "Quarn" .. k .. " does not have " .. layout[k][1] .. " outputs")
end

local function send(track, bytes)
    local parser = ARDOUR.RawMidiParser()
    for _, b in ipairs(bytes) do
        if parser:process_byte(b) then
            assert(track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer()),
                   "the MIDI event was not taken")
        end
    end
end

-- The loudest level of each output of each instance over a stretch of engine cycles,
-- read from the tracks' peak meters (the MIDI channels come first on a MIDI track's meter).
local function loudest(polls)
    local levels = {}
    for k = 1, #layout do
        levels[k] = {}
        for ch = 1, layout[k][1] do levels[k][ch] = -math.huge end
    end
    for _ = 1, polls do
        ARDOUR.LuaAPI.usleep(20000)
        for k = 1, #layout do
            local meter = tracks[k]:peak_meter()
            local first = meter:input_streams():n_midi()
            for ch = 1, layout[k][1] do
                levels[k][ch] = math.max(levels[k][ch], meter:meter_level(first + ch - 1, ARDOUR.MeterType.MeterPeak))
            end
        end
    end
    return levels
end

local function report(label, levels)
    for k = 1, #layout do
        local line = string.format("%s Quarn%d (drums into FX%d), outputs 1-%d in dBFS:", label, k, layout[k][2], layout[k][1])
        for ch = 1, layout[k][1] do line = line .. string.format(" %.1f", levels[k][ch]) end
        print(line)
    end
end

local failures = 0
local function check(condition, text)
    if not condition then
        print("FAILED: " .. text)
        failures = failures + 1
    end
end

local before = loudest(15)
report("before the note", before)

for k = 1, #layout do send(tracks[k], { 0x90, 12, 110 }) end
local after = loudest(40)
for k = 1, #layout do send(tracks[k], { 0x80, 12, 0 }) end
report("after note 12  ", after)

for k = 1, #layout do
    local drums = layout[k][2]
    for ch = 1, layout[k][1] do
        local bus = (ch + 1) // 2
        check(before[k][ch] < silent,
              string.format("Quarn%d output %d sounded before any note (%.1f dBFS)", k, ch, before[k][ch]))
        if bus == drums then
            check(after[k][ch] > loud,
                  string.format("Quarn%d output %d (bus FX%d) stayed silent after the drum key (%.1f dBFS)", k, ch, bus, after[k][ch]))
        else
            check(after[k][ch] < silent,
                  string.format("Quarn%d output %d (bus FX%d) sounded although its drums go to FX%d (%.1f dBFS)", k, ch, bus, drums, after[k][ch]))
        end
    end
end

if failures == 0 then print("PASSED") end
