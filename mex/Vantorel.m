%VANTOREL  Oscillation score of a neuron's spike trains.
%   [scores, spectrum, correlogram, flattened] = ...
%       Vantorel(fs, TrialLength, TrialList, Fmin, Fmax)
%
%   Measures how strongly, and at which frequency, the firing of one neuron
%   oscillates. Every trial's autocorrelogram is built and scored; the
%   autocorrelograms are averaged, smoothed, cleared of their central peak,
%   and the spectrum of what is left is searched for its largest magnitude
%   between Fmin and Fmax.
%
%   Inputs
%     fs           Sampling frequency of the time stamps, in Hz: a
%                  positive finite scalar. 0, a negative value, NaN or Inf
%                  is refused like any wrong argument (one line naming
%                  it, no result).
%     TrialLength  Length of every trial, in sampling units (scalar,
%                  truncated toward zero). Must be at least the
%                  correlogram half-width M (see below).
%     TrialList    Cell array of trials, one per element (a row or a
%                  column). Each trial is a vector (row or column) of spike
%                  time stamps in sampling units, of any real numeric class;
%                  values are truncated toward zero to 32-bit integers and
%                  sorted. An empty element is a trial without spikes.
%     Fmin, Fmax   Band of interest, in Hz (scalars): 0 < Fmin < Fmax and
%                  Fmax <= fs/2.
%
%   Outputs (row vectors of doubles; created only when the computation
%   succeeds)
%     scores       1 x 3: [oscillation score, confidence score,
%                  oscillation frequency in Hz]. The score is the largest
%                  spectral magnitude in the band divided by the mean
%                  magnitude of the whole spectrum, or -1 when it could not
%                  be computed. The confidence, in (0, 1], is high when the
%                  trials, scored one by one, score alike (0 for a single
%                  trial). The frequency lies in [Fmin, Fmax].
%     spectrum     1 x M: magnitude spectrum of the flattened average;
%                  element k (from 1) is at (k-1)*fs/(2*M) Hz.
%     correlogram  1 x (2M+1): averaged autocorrelogram, in spike pairs per
%                  second; element k (from 1) is the lag k-1-M samples.
%     flattened    1 x (2M+1): its smoothed form with the central peak
%                  removed, lags as above.
%   Arrays that could not be computed come back as zeros.
%
%   Notes
%     M, a power of two, is the smallest one not below max(fs/4, 3*fs/Fmin):
%     at fs = 1000 Hz, M = 1024 for Fmin = 4 Hz and M = 256 for Fmin >= 12 Hz.
%     Progress and failures are printed on the console: the call echoes its
%     converted arguments and ends with a line saying whether the scores
%     were computed. Wrong arguments print a message and return nothing;
%     asking for results then ends in Octave's own "value on right hand
%     side of assignment is undefined". In a script, call VantorelScore
%     instead: it prints nothing of its own, returns a struct with the
%     reason when the data cannot be scored, and raises an error with an
%     identifier for a mistake in the call. Note that VantorelScore scores
%     in the robust form unless 'form', 'classic' is given.
%     With fewer output arguments only the first ones are returned.
%     Ctrl-C stops the call within a fraction of a second, inside a dense
%     trial too; it then returns nothing.
%
%   Example
%     fs = 1000; T = 20; L = 4000;            % 20 trials of 4 s at 1 kHz
%     trials = cell(1, T);
%     for k = 1:T                              % a 25 Hz rhythm with jitter
%       trials{k} = 40 * (1:99) + mod(7 * (1:99) * k, 5);
%     end
%     scores = Vantorel(fs, L, trials, 4, 100);
%     fprintf('score %.2f, confidence %.2f, frequency %.1f Hz\n', scores);
%
%   See also VantorelScore, VantorelSignificance, vantorel_trials.

% Help text only: the function itself is the compiled MEX module beside
% this file.
