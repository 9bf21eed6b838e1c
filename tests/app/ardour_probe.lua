ardour { ["type"] = "dsp", name = "Quarn Test Probe", category = "Utility", license = "MIT", author = "Corvane tests",
         description = [[Notes where the keys of a track and the starts of its sounds fall on the timeline while the transport rolls]] }

-- Put on a track before and after the instrument, it passes everything through and
-- writes into its shared memory, as ints: [0] onsets, [1] keys, [2] calls and [3] passes
-- noted so far, [4] the timeline sample the next call continues at, [5] the loudest
-- sample of the latest call (a float, written whether the transport rolls or not); then
-- the onsets
-- (channel, timeline sample, pass), the keys (status, note, timeline sample, pass) and
-- the calls (timeline sample, length). A pass is a stretch the transport played without a
-- jump: a host loop starts a new one at each jump back. The playing script empties the
-- memory while the transport stands. An onset is a sample above -80 dBFS after 5 ms below.
local maxOnsets, maxKeys, maxCalls = 2000, 400, 20000
local header = 6
local keyBase = header + 3 * maxOnsets
local callBase = keyBase + 4 * maxKeys
local threshold = 1.0e-4
local gap, quiet, channels = 240, {}, 0

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	gap = math.floor (rate * 0.005)
	self:shmem ():allocate (callBase + 2 * maxCalls)
	self:shmem ():clear ()
end

function dsp_configure (ins, outs)
	channels = ins:n_audio ()
	n_out = outs
	for c = 1, channels do quiet[c] = gap end
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)

	local loudest = 0
	for c = 1, channels do
		local ab = in_map:get (ARDOUR.DataType ("audio"), c - 1)
		if ab ~= ARDOUR.ChanMapping.Invalid then
			loudest = math.max (loudest, ARDOUR.DSP.compute_peak (bufs:get_audio (ab):data (offset), n_samples, 0))
		end
	end
	self:shmem ():to_float (5):array ()[1] = loudest
	if not Session:transport_rolling () then return end

	local a = self:shmem ():to_int (0):array ()
	local at = Session:transport_sample ()

	if a[4] == 0 or at ~= a[5] then a[4] = a[4] + 1 end
	a[5] = at + n_samples
	local pass = a[4]

	if a[3] < maxCalls then
		a[callBase + 2 * a[3] + 1] = at
		a[callBase + 2 * a[3] + 2] = n_samples
		a[3] = a[3] + 1
	end

	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib ~= ARDOUR.ChanMapping.Invalid then
		for _, e in pairs (bufs:get_midi (ib):table ()) do
			local ev = e:buffer ():array ()
			local status = ev[1] & 0xf0
			if (status == 0x90 or status == 0x80) and a[2] < maxKeys then
				local i = keyBase + 4 * a[2]
				a[i + 1], a[i + 2], a[i + 3], a[i + 4] = status, ev[2], at + e:time (), pass
				a[2] = a[2] + 1
			end
		end
	end

	for c = 1, channels do
		local ab = in_map:get (ARDOUR.DataType ("audio"), c - 1)
		if ab ~= ARDOUR.ChanMapping.Invalid then
			local x = bufs:get_audio (ab):data (offset):array ()
			local q = quiet[c]
			for s = 1, n_samples do
				local v = x[s]
				if v > threshold or v < -threshold then
					if q >= gap and a[1] < maxOnsets then
						local i = header + 3 * a[1]
						a[i + 1], a[i + 2], a[i + 3] = c, at + s - 1, pass
						a[1] = a[1] + 1
					end
					q = 0
				else
					q = q + 1
				end
			end
			quiet[c] = q
		end
	end
end
