% A neuron that fires on a 25 Hz rhythm, scored through Vantorel, next to an
% irregular neuron with the same firing rate.
%
% The spike trains are made here, from a small deterministic generator
% (Park-Miller, exact in doubles), so every run prints the same numbers.
% Run from octave-cli with the module's directory on the path, as
% scripts/run-example.sh does; the generator lives in private/.
fs = 1000;          % time stamps in milliseconds
samples = 4000;     % 4 s trials
trial_count = 30;
fmin = 4;           % band of interest, Hz
fmax = 100;

state = 20240607;
rhythmic = cell (1, trial_count);
irregular = cell (1, trial_count);
for k = 1:trial_count
  [rhythmic{k}, state] = rhythmic_trial (state, fs, samples, 25, 0.6, 6, 5);
  [irregular{k}, state] = poisson_spikes (state, 0, samples, 0.6 * 25 + 5, fs);
end
spikes = sum (cellfun (@numel, rhythmic));
fprintf('Rhythmic neuron: %d trials of %g s, %d spikes (%.1f per second), firing on a 25 Hz rhythm.\n\n', ...
        trial_count, samples / fs, spikes, spikes / (trial_count * samples / fs));

[scores, spectrum, correlogram, flattened] = Vantorel (fs, samples, rhythmic, fmin, fmax);
m = numel (spectrum);
fprintf('\nResults: score %.3f, confidence %.3f, frequency %.3f Hz\n', scores);
fprintf('  Oscillation score %.1f: the largest magnitude of the spectrum between %g and %g Hz\n', scores(1), fmin, fmax);
fprintf('    is %.1f times the mean magnitude of the whole spectrum.\n', scores(1));
fprintf('  Confidence %.2f: how alike the trials score one by one: 1 / (1 + the coefficient of\n', scores(2));
fprintf('    variation of the trial scores), so 1 when all trials score the same (0 for one trial).\n');
fprintf('  Frequency %.2f Hz: where that largest magnitude lies; the rhythm built in is 25 Hz,\n', scores(3));
fprintf('    and the spectrum is sampled every %.3f Hz.\n', fs / (2 * m));
fprintf('  Beside them: the %d-value spectrum, and the averaged and flattened autocorrelograms of\n', m);
fprintf('    %d lags each (-%d to +%d ms); the averaged one peaks again every %d ms:\n', numel (correlogram), m, m, round (fs / 25));
lags = -m:m;
for lag = 0:10:80
  fprintf('      lag %3d ms: %7.2f spike pairs per second\n', lag, correlogram(lags == lag));
end

fprintf('\nIrregular neuron with the same firing rate, for comparison:\n\n');
irregular_scores = Vantorel (fs, samples, irregular, fmin, fmax);
fprintf('\nResults: score %.3f, confidence %.3f, frequency %.3f Hz\n', irregular_scores);
fprintf('  Its score is %.1f times lower: no rhythm stands out of its spectrum, and its frequency\n', ...
        scores(1) / irregular_scores(1));
fprintf('  is only where the largest of many similar bumps happens to lie.\n');

% The verdict: a score is high for bursts and refractory gaps too, so
% whether a neuron is rhythmic is read from the surrogate test. Each neuron
% is scored against K versions of its own trials with the intervals between
% spikes shuffled, which keep its rate and interval distribution but not
% its rhythm.
K = 200;
fprintf('\nThe verdict, against %d interval-shuffled surrogates of each neuron:\n\n', K);
rhythmic_test = VantorelSignificance (fs, samples, rhythmic, fmin, fmax, K, 1);
irregular_test = VantorelSignificance (fs, samples, irregular, fmin, fmax, K, 1);
verdicts = {'not rhythmic (p > 0.05)', 'rhythmic (p <= 0.05)'};
fprintf('\n                    score   p-value   verdict\n');
fprintf('  rhythmic neuron  %7.2f   %7.4f   %s\n', rhythmic_test.score, rhythmic_test.pValue, ...
        verdicts{1 + (rhythmic_test.pValue <= 0.05)});
fprintf('  irregular neuron %7.2f   %7.4f   %s\n', irregular_test.score, irregular_test.pValue, ...
        verdicts{1 + (irregular_test.pValue <= 0.05)});
fprintf('  The smallest p-value %d surrogates can give is 1/%d = %.4f.\n', K, K + 1, 1 / (K + 1));
