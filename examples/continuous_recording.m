% A continuous recording cut into trials around stimulus onsets.
%
% A spike sorter has written one neuron's spike times as uint32 sample
% indices of a 20 kHz recording. The neuron fires irregularly, except for
% the 3 s after each stimulus, when it locks to an 8 Hz (theta) rhythm. The
% recording is made here from a small deterministic generator, so every run
% prints the same numbers. The 3 s after each onset are cut out as trials
% and scored, and so are the 3 s before each onset, for comparison.
% Run from octave-cli with the module's directory on the path; the
% generator lives in private/.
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
fprintf('Recording: %.0f s at %g kHz, %d spikes, %d stimulus onsets.\n', ...
        duration / fs, fs / 1000, numel (spike_times), numel (onsets));

% Cutting: trial k holds the spikes in [onset_k, onset_k + 3 s), counted
% from the trial's start, by vantorel_trials (events and window in
% seconds). The spike times are first brought to milliseconds (whole
% multiples of 20 samples): milliseconds are plenty for a rhythm of a few
% hertz and keep the correlogram small: at 1 kHz and Fmin = 4 Hz it has
% 2 * 1024 + 1 lags, at 20 kHz it would have 2 * 16384 + 1.
step = 20;
spike_ms = floor (double (spike_times) / step);
[after, ~, trial_ms] = vantorel_trials (spike_ms, onsets / fs, [0 3], fs / step);
before = vantorel_trials (spike_ms, onsets / fs, [-3 0], fs / step);

fmin = 4;
fmax = 30;
fprintf('\nThe 3 s after each onset:\n\n');
response = Vantorel (fs / step, trial_ms, after, fmin, fmax);
fprintf('\nThe 3 s before each onset:\n\n');
baseline = Vantorel (fs / step, trial_ms, before, fmin, fmax);

fprintf('\n                     score   confidence   frequency\n');
fprintf('  after the onsets  %7.2f   %10.3f   %6.2f Hz\n', response);
fprintf('  before the onsets %7.2f   %10.3f   %6.2f Hz\n', baseline);
fprintf(['\nAfter the onsets the spectrum of the averaged autocorrelogram has a peak %.1f times\n' ...
         'its mean magnitude, at %.2f Hz (the rhythm built in is 8 Hz; the spectrum is sampled\n' ...
         'every 0.49 Hz). Before them the largest peak in the band is only %.1f times the mean.\n' ...
         'The confidence (1 when every trial scores the same) tells how alike the single\n' ...
         'trials score.\n'], response(1), response(3), baseline(1));

% The verdict: a frequency comes out of every spectrum, the baseline's too,
% so whether the firing is rhythmic is read from the surrogate test, each
% window against K versions of its own trials with the intervals between
% spikes shuffled (the rate and the intervals kept, the rhythm lost).
K = 200;
fprintf('\nThe verdict, against %d interval-shuffled surrogates:\n\n', K);
response_test = VantorelSignificance (fs / step, trial_ms, after, fmin, fmax, K, 1);
baseline_test = VantorelSignificance (fs / step, trial_ms, before, fmin, fmax, K, 1);
verdicts = {'not rhythmic (p > 0.05)', 'rhythmic (p <= 0.05)'};
fprintf('\n                     score   frequency   p-value   verdict\n');
fprintf('  after the onsets  %7.2f   %6.2f Hz   %7.4f   %s\n', response_test.score, ...
        response_test.frequency, response_test.pValue, verdicts{1 + (response_test.pValue <= 0.05)});
fprintf('  before the onsets %7.2f   %6.2f Hz   %7.4f   %s\n', baseline_test.score, ...
        baseline_test.frequency, baseline_test.pValue, verdicts{1 + (baseline_test.pValue <= 0.05)});
fprintf(['  The baseline''s %.2f Hz is only where the largest of its spectrum''s bumps lies,\n' ...
         '  not a weaker theta rhythm: its surrogates score as high.\n'], baseline_test.frequency);
