ardour {
  ["type"] = "dsp",
  name = "Vesk58 Test Notes @TRACK@",
  category = "Utility",
  license = "MIT",
  author = "Vesk58 tests",
  description = [[One note at fixed session samples while the transport rolls; the test fills in
    the track and the numbers.]]
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local key, velocity, on_at, off_at = @KEY@, @VELOCITY@, @ON_AT@, @OFF_AT@

function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local start = Session:transport_sample ()
  local count = 1
  -- Event times are 1-based frames of the cycle.
  local function send (at, data)
    if start <= at and at < start + n_samples then
      midiout[count] = { time = at - start + 1, data = data }
      count = count + 1
    end
  end
  send (on_at, { 0x90, key, velocity })
  send (off_at, { 0x80, key, 0 })
end
