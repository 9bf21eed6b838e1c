-- Builds a session as the README tells a user: five MIDI tracks as the host makes them
-- (one stereo output), each with the instrument. On the first three "Strict I/O" is off,
-- so that the track takes all six outputs, and the panner is bypassed, and the drums of
-- instance k are sent into rack FXk through the host's parameter; on the fourth (strict
-- I/O on, the host's default) the drums are sent into rack FX1, the one its output plays;
-- on the fifth they stay in FX2, the default. The tracks' MIDI inputs are left
-- unconnected: the only MIDI they get is what the playing script sends. Saves the session.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))
local plugin = "Corvane Quarn (Multi Output)"
local drumRackParameter = 7     -- "Drum FX Rack": normalised 0.5, 0.75 and 1.0 are FX1, FX2 and FX3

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
local function add_track(k, all, drums)
    local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                                          not all, info, nil, nil, 1, "Quarn" .. k,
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

    print(string.format("track %d (strict I/O %s, panner bypassed %s): %d plug-in outputs, %d track outputs", k,
                        tostring(track:strict_io()), tostring(track:panner_shell():bypassed()),
                        insert:output_streams():n_audio(), track:n_outputs():n_audio()))

    if drums then ARDOUR.LuaAPI.set_processor_param(instrument, drumRackParameter, 0.25 + 0.25 * drums) end
end

for k = 1, 3 do add_track(k, true, k) end
add_track(4, false, 1)
add_track(5, false, nil)

assert(Session:save_state("", false, false, false, false, false) == 0, "the session could not be saved")
print("SESSION SAVED")
