-- Builds a session as the README tells a user: five MIDI tracks as the host makes them
-- (one stereo output), each with the instrument. On the first three "Strict I/O" is off,
-- so that the track takes all six outputs, and the panner is bypassed, and the drums of
-- instance k are sent into rack FXk through the host's parameter; on the fourth (strict
-- I/O on, the host's default) the drums are sent into rack FX1, the one its output plays;
-- on the fifth they stay in FX2, the default. The tracks' MIDI inputs are left
-- unconnected: the only MIDI they get is what the playing script sends.
-- For the beat test two more tracks take all six outputs, as the first three: on
-- "QuarnDrums" a region holds the first drum pattern's trigger key, on "QuarnBass" the
-- first bass pattern's, each over bars 3-5 (bar 3 is where the tempo changes from 120 to
-- 140 BPM, and the range the host loops) and from bar 9 to the fourth beat of bar 11. A
-- probe before and after the instrument notes where the keys and the sounds fall.
-- Saves the session.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))
local plugin = "Corvane Quarn (Multi Output)"
local drumRackParameter = 7     -- "Drum FX Rack": normalised 0.5, 0.75 and 1.0 are FX1, FX2 and FX3
local drumKey, bassKey = 4, 8   -- the first drum and bass patterns' trigger keys (the default key map)
local tpb = Temporal.ticks_per_beat

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, name, 48000), "the session could not be created")

local info = ARDOUR.LuaAPI.new_plugin_info(plugin, ARDOUR.PluginType.VST3)
assert(not info:isnil(), "the host does not know the plug-in")

-- Track k with the instrument and one stereo output; with `all` the README's way to hear
-- all three buses (strict I/O off, panner bypassed); its drums sent into rack FX`drums`
-- through the host's parameter (nil: left in FX2, the default). Strict I/O is set as the
-- track is made: the track is then the one unticking it gives (six outputs, 1, 3 and 5 to
-- the master's left, 2, 4 and 6 to its right), while unticking it on a running headless
-- host from a script now and then never returns.
local function add_track(name, all, drums)
    local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                                          not all, info, nil, nil, 1, name,
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
    local track = nil
    for t in tracks:iter() do track = t end
    assert(track, "no track was made")

    local instrument = track:the_instrument()
    assert(not instrument:isnil(), "the track has no instrument")
    local insert = instrument:to_insert()
    assert(insert:plugin(0):name() == plugin, "the track's instrument is " .. insert:plugin(0):name())
    assert(insert:plugin(0):parameter_label(drumRackParameter) == "Drum FX Rack")
    if all then track:panner_shell():set_bypassed(true) end
    assert(insert:output_streams():n_audio() == (all and 6 or 2) and track:n_outputs():n_audio() == (all and 6 or 2),
           "the track does not take the outputs the README says")

    print(string.format("track %s (strict I/O %s, panner bypassed %s): %d plug-in outputs, %d track outputs", name,
                        tostring(track:strict_io()), tostring(track:panner_shell():bypassed()),
                        insert:output_streams():n_audio(), track:n_outputs():n_audio()))

    if drums then ARDOUR.LuaAPI.set_processor_param(instrument, drumRackParameter, 0.25 + 0.25 * drums) end
    return track
end

for k = 1, 3 do add_track("Quarn" .. k, true, k) end
add_track("Quarn4", false, 1)
add_track("Quarn5", false, nil)

local function at_beat(b) return Temporal.timepos_t.from_ticks(math.floor(b * tpb + 0.5)) end

local map = Temporal.TempoMap.fetch_writable()
map:set_tempo(Temporal.Tempo(140, 140, 4), at_beat(8))
Temporal.TempoMap.update(map)
map = nil

-- A region holding one key from beat `from` to beat `to`. The host's Lua makes no empty
-- MIDI region, but a bounce of the (still empty) track gives one, whose model then takes
-- the note; the region reaches a beat past the note, so that the note's own end lifts it.
local function key_region(track, key, from, to)
    local region = track:bounce_range(0, 64, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "key", false)
    assert(not region:isnil() and not region:to_midiregion():isnil(), "the track gave no MIDI region")
    local model = region:to_midiregion():midi_source(0):model()
    local command = model:new_note_diff_command("key")
    command:add(ARDOUR.LuaAPI.new_noteptr(1, Temporal.Beats(0, 0), Temporal.Beats(to - from, 0), key, 100))
    model:apply_command(Session, command)
    region:set_length(Temporal.timecnt_t.from_ticks((to - from + 1) * tpb, at_beat(from)))
    track:playlist():add_region(region, at_beat(from), 1, false)
end

for _, part in ipairs({ { "QuarnDrums", drumKey }, { "QuarnBass", bassKey } }) do
    local track = add_track(part[1], true, nil)
    -- Counted among the processors a user sees: 0 is before the instrument, 1 after it.
    assert(track:add_processor_by_index(ARDOUR.LuaAPI.new_luaproc(Session, "Quarn Test Probe"), 1, nil, true) == 0,
           "the probe after the instrument could not be added")
    assert(track:add_processor_by_index(ARDOUR.LuaAPI.new_luaproc(Session, "Quarn Test Probe"), 0, nil, true) == 0,
           "the probe before the instrument could not be added")
    key_region(track, part[2], 8, 16)
    key_region(track, part[2], 32, 43)
end

-- The host's Lua makes no loop range: this range becomes it in the saved file.
Session:locations():add_range(at_beat(8), at_beat(16))
for location in Session:locations():list():iter() do
    if location:is_range_marker() then location:set_name("QuarnLoop") end
end

assert(Session:save_state("", false, false, false, false, false) == 0, "the session could not be saved")
print("SESSION SAVED")
