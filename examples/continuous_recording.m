% A continuous recording cut into trials around stimulus onsets.
%
% A spike sorter has written one neuron's spike times as uint32 sample
% indices of a 20 kHz recording. The neuron fires irregularly, except for
% the 3 s after each stimulus, when it locks to an 8 Hz (theta) rhythm. The
% recording is made here from a small deterministic generator, so every run
% prints the same numbers. The 3 s after each onset are cut out as trials
% and scored, and so are the 3 s before each onset, for comparison.
% Run from octave-cli with the module's directory on the path.
1;  % a script file, not a function file

function [u, state] = uniform (state)
  % Park-Miller: exact in doubles, the same numbers on every machine.
  state = mod (16807 * state, 2147483647);
  u = state / 2147483647;
end

function [t, state] = poisson_spikes (state, from, to, rate, fs)
  % Sample indices of a Poisson train of rate Hz in [from, to).
  t = [];
  now = from;
  while (true)
    [u, state] = uniform (state);
    now = now - log (u) * fs / rate;
    if (now >= to)
      break;
    end
    t(end + 1) = floor (now);
  end
end

fs = 20000;                 % Hz
onset_spacing = 6 * fs;     % a stimulus every 6 s
trial_samples = 3 * fs;     % 3 s trials
onsets = (1:20) * onset_spacing;
duration = onsets(end) + onset_spacing;

% The recording: background firing all along, and during each response
% window one spike on most cycles of an 8 Hz rhythm, 10 ms off the beat at
% most.
state = 424242;
[spikes, state] = poisson_spikes (state, 0, duration, 6, fs);
period = fs / 8;
for on = onsets
  for cycle = 0:floor (trial_samples / period) - 1
    [u, state] = uniform (state);
    if (u < 0.8)
      [a, state] = uniform (state);
      [b, state] = uniform (state);
      spikes(end + 1) = round (on + cycle * period + period / 2 + (a + b - 1) * 0.010 * fs);
    end
  end
end
spike_times = uint32 (sort (spikes));  % as the sorter wrote them
printf ('Recording: %.0f s at %g kHz, %d spikes, %d stimulus onsets.\n', ...
        duration / fs, fs / 1000, numel (spike_times), numel (onsets));

% Cutting: trial k holds the spikes in [start_k, start_k + trial_samples),
% counted from the trial's start and brought to milliseconds (whole
% multiples of 20 samples). Milliseconds are plenty for a rhythm of a few
% hertz and keep the correlogram small: at 1 kHz and Fmin = 4 Hz it has
% 2 * 1024 + 1 lags, at 20 kHz it would have 2 * 16384 + 1. int64 keeps
% the subtraction exact; the module takes the integer classes as they are.
function trials = cut (spike_times, starts, trial_samples, step)
  trials = cell (1, numel (starts));
  t = int64 (spike_times);
  for k = 1:numel (starts)
    s = int64 (starts(k));
    inside = t >= s & t < s + trial_samples;
    trials{k} = int32 (idivide (t(inside) - s, int64 (step)));
  end
end

step = 20;
after = cut (spike_times, onsets, trial_samples, step);
before = cut (spike_times, onsets - trial_samples, trial_samples, step);

fmin = 4;
fmax = 30;
printf ('\nThe 3 s after each onset:\n\n');
response = Vantorel (fs / step, trial_samples / step, after, fmin, fmax);
printf ('\nThe 3 s before each onset:\n\n');
baseline = Vantorel (fs / step, trial_samples / step, before, fmin, fmax);

printf ('\n                     score   confidence   frequency\n');
printf ('  after the onsets  %7.2f   %10.3f   %6.2f Hz\n', response);
printf ('  before the onsets %7.2f   %10.3f   %6.2f Hz\n', baseline);
printf (['\nAfter the onsets the spectrum of the averaged autocorrelogram has a peak %.1f times\n' ...
         'its mean magnitude, at %.2f Hz (the rhythm built in is 8 Hz; the spectrum is sampled\n' ...
         'every 0.49 Hz). Before them the largest peak in the band is only %.1f times the mean.\n' ...
         'The confidence (1 when every trial scores the same) tells how alike the single\n' ...
         'trials score.\n'], response(1), response(3), baseline(1));
