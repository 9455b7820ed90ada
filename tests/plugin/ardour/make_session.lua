-- Makes an Ardour session that plays the bundle: TRACKS MIDI tracks whose instrument is Vesk58, track
-- k fed by the test's note generator k, with the given parameters set in Ardour's own units on each,
-- and a session range for the export.
--   ardour7-lua make_session.lua FOLDER RATE END_SAMPLE TRACKS [INDEX=VALUE ...]
local folder, rate, last, count = arg[1], tonumber (arg[2]), tonumber (arg[3]), tonumber (arg[4])

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
assert (create_session (folder, "render", rate), "no session")

-- The tracks and plug-ins are held only inside this function: Ardour must see no reference to them
-- from Lua once the session closes (a track the Lua state still holds is destroyed after the engine
-- when the interpreter ends, and crashes it).
local function build ()
  local synth_info = nil
  for p in ARDOUR.LuaAPI.list_plugins ():iter () do
    if p.type == ARDOUR.PluginType.VST3 and p.name == "Vesk58" then synth_info = p end
  end
  assert (synth_info, "Ardour did not find the Vesk58 VST3")
  local made = {}

  for k = 0, count - 1 do
    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
      ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, synth_info, nil, nil, 1, "Synth " .. k,
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "no track")
    local track = tracks:front ()
    local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Vesk58 Test Notes " .. k)
    assert (not notes:isnil (), "no note generator " .. k)
    assert (track:add_processor_by_index (notes, 0, nil, true) == 0, "the note generator was not added")
    local synth = track:nth_plugin (1)
    assert (not synth:isnil () and synth:name () == "Vesk58", "the instrument is not second")

    for i = 5, #arg do
      local index, value = arg[i]:match ("^(%d+)=(.+)$")
      assert (ARDOUR.LuaAPI.set_processor_param (synth, tonumber (index), tonumber (value)),
        "parameter " .. arg[i] .. " was not taken")
    end
    made[#made + 1] = track
  end

  -- Ardour connects a new track's outputs to the master bus on a thread of its own; on a busy
  -- machine that can come after the save, and the track is then left out of the render. Wait for
  -- it (up to 30 s).
  local master = Session:master_out ():input ()
  for k, track in ipairs (made) do
    for c = 0, 1 do
      local port, to = track:output ():audio (c), master:audio (c):name ()
      local waited = 0
      while not port:connected_to (to) do
        assert (waited < 3000,
          "track " .. (k - 1) .. "'s output " .. (c + 1) .. " was never connected to the master bus")
        ARDOUR.LuaAPI.usleep (10000)
        waited = waited + 1
      end
    end
  end
end

build ()
collectgarbage ()
assert (Session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
close_session ()

-- An empty session has no range to export; add one from 0 to the end sample, in superclock
-- units (282240000 a second).
local path = folder .. "/render.ardour"
local file = assert (io.open (path, "r"))
local text = file:read ("a")
file:close ()
local range = string.format ('<Locations>\n    <Location id="1" name="session" start="a0" end="a%d" ' ..
  'flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>', last * (282240000 // rate))
local changed, n = text:gsub ("<Locations/>", range, 1)
assert (n == 1, "no empty location list in the session")
file = assert (io.open (path, "w"))
file:write (changed)
file:close ()
print ("session made")
