-- Builds a session with three MIDI tracks, each holding one instance of the multi-output
-- instrument with its six outputs on the track (strict I/O off), and sends the drums of
-- instance k into rack FXk through the host's parameter; then two tracks with the host's
-- defaults (strict I/O, one stereo output), the drums of the first sent into FX1. The tracks' MIDI inputs are left
-- unconnected: the only MIDI they get is what the playing script sends. Saves the session.
local dir = assert(os.getenv("QUARN_SESSION_DIR"))
local name = assert(os.getenv("QUARN_SESSION_NAME"))
local plugin = "Corvane Quarn (Multi Output)"
local drumRackParameter = 7     -- "Drum FX Rack": normalised 0.5, 0.75 and 1.0 are FX1, FX2 and FX3

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(dir, name, 48000), "the session could not be created")

local info = ARDOUR.LuaAPI.new_plugin_info(plugin, ARDOUR.PluginType.VST3)
assert(not info:isnil(), "the host does not know the plug-in")

-- Track k with the instrument, `outputs` audio outputs and strict I/O on or off; its drums
-- sent into rack FX`drums` through the host's parameter (nil: left in FX2, the default).
local function add_track(k, outputs, strict, drums)
    local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), outputs),
                                          strict, info, nil, nil, 1, "Quarn" .. k,
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false)
    local track = nil
    for t in tracks:iter() do track = t end
    assert(track, "no track was made")

    local instrument = track:the_instrument()
    assert(not instrument:isnil(), "the track has no instrument")
    local insert = instrument:to_insert()
    assert(insert:plugin(0):name() == plugin, "the track's instrument is " .. insert:plugin(0):name())
    assert(insert:plugin(0):parameter_label(drumRackParameter) == "Drum FX Rack")
    print(string.format("track %d (strict I/O %s): %d plug-in outputs, %d track outputs", k, tostring(strict),
                        insert:output_streams():n_audio(), track:n_outputs():n_audio()))
    assert(insert:output_streams():n_audio() == outputs and track:n_outputs():n_audio() == outputs)

    if drums then ARDOUR.LuaAPI.set_processor_param(instrument, drumRackParameter, 0.25 + 0.25 * drums) end
end

for k = 1, 3 do add_track(k, 6, false, k) end

-- Two tracks as the host makes them by default (strict I/O, one stereo output): on the
-- first the drums are sent to rack FX1, on the second they stay in FX2, the default.
add_track(4, 2, true, 1)
add_track(5, 2, true, nil)

assert(Session:save_state("", false, false, false, false, false) == 0, "the session could not be saved")
print("SESSION SAVED")
