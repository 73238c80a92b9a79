function [TrialList, dropped, TrialLength] = vantorel_trials(spikeSamples, eventTimes, window, fs, varargin)
%VANTOREL_TRIALS  Trials cut from one neuron's spike times around events.
%   [TrialList, dropped] = vantorel_trials(spikeSamples, eventTimes, window, fs)
%   [TrialList, dropped, TrialLength] = vantorel_trials(..., 'unit', 'samples')
%   [...] = vantorel_trials(..., 'recordingLength', N)
%
%   Inputs
%     spikeSamples  The neuron's spike times in samples of the recording:
%                   whole numbers of 0 or more, in any order.
%     eventTimes    Event times (stimulus onsets, TTL pulses, ...), a
%                   vector: seconds by default, samples with 'unit'.
%     window        [start end], the trial around each event, in the unit
%                   of eventTimes; start may be negative, end must lie
%                   after start.
%     fs            Sampling rate of the recording, Hz.
%   Options (name-value pairs)
%     'unit'             's' (the default) or 'samples', for eventTimes
%                        and window. Seconds become samples by rounding
%                        to the nearest sample (halves to even), the
%                        events and each end of the window on their own.
%     'recordingLength'  Length of the recording in samples: windows that
%                        end past it are dropped. Windows that start
%                        before sample 0 are always dropped.
%
%   Outputs
%     TrialList     1 x n cell: trial k holds the spikes t with
%                   E_k + start <= t < E_k + end, as t - (E_k + start),
%                   ascending, for the kept events in the order given.
%                   Windows may overlap (a spike then lies in several).
%     dropped       How many windows were dropped.
%     TrialLength   end - start in samples, the length of every trial.
%
%   Warnings (the trials are cut all the same; each warning has its
%   identifier, so warning('off', id) silences it)
%     vantorel:trials:eventsInSamples  'unit' not given and the windows
%                        reach past ten times the last spike: the events
%                        look like samples read as seconds. Pass 'unit',
%                        'samples'.
%     vantorel:trials:recordingLength  every window was dropped for ending
%                        past 'recordingLength', and spikes lie past it:
%                        the length looks like seconds. Give it in samples
%                        (seconds times fs).
%     vantorel:trials:pastLastSpike  no 'recordingLength' and some windows
%                        start after the last spike: they are kept as empty
%                        trials. Pass 'recordingLength' to drop the windows
%                        past the recording's end.
%
%   The rule is that of the Python package's vantorel.trials_from_events,
%   and gives the same trials on the same data. The spikes are sorted once
%   and each window's spikes found by binary search, so the cost grows with
%   the spikes plus the events, not with their product.
%
%   Example
%     fs = 1000;
%     spikes = 0:25:299999;                    % a 5 min recording at 40 Hz
%     [trials, dropped, L] = vantorel_trials(spikes, [0.2 3.0 6.5 299.0], ...
%                                            [-0.5 2.5], fs, ...
%                                            'recordingLength', 300000);
%     r = VantorelScore(fs, L, trials, 4, 100);
%
%   See also VantorelScore, Vantorel, vantorel_fieldtrip.
  varargin = cellfun(@char_of_string, varargin, 'UniformOutput', false);
  if nargin < 4 || mod(numel(varargin), 2) ~= 0
    error('vantorel:trials', 'vantorel_trials: expected (spikeSamples, eventTimes, window, fs) and name-value pairs; see help vantorel_trials');
  end
  unit = 's';
  unitGiven = false;
  recording = [];
  for i = 1:2:numel(varargin)
    name = varargin{i};
    if ~ischar(name)
      error('vantorel:trials', 'vantorel_trials: option names must be text');
    end
    switch lower(name)
      case 'unit'
        unit = varargin{i + 1};
        if ~ischar(unit) || ~any(strcmp(unit, {'s', 'samples'}))
          error('vantorel:trials', 'vantorel_trials: ''unit'' must be ''s'' or ''samples''');
        end
        unitGiven = true;
      case 'recordinglength'
        recording = varargin{i + 1};
        if ~(isnumeric(recording) && isscalar(recording) && isreal(recording) && recording >= 0 && recording == fix(recording))
          error('vantorel:trials', 'vantorel_trials: ''recordingLength'' must be a whole number of samples');
        end
        recording = double(recording);
      otherwise
        error('vantorel:trials', 'vantorel_trials: unknown option ''%s''; the options are ''unit'' and ''recordingLength''', name);
    end
  end
  if ~(isnumeric(fs) && isscalar(fs) && isreal(fs) && isfinite(fs) && fs > 0)
    error('vantorel:trials', 'vantorel_trials: fs must be a positive number of Hz');
  end
  fs = double(fs);

  if ~(isnumeric(spikeSamples) && isreal(spikeSamples) && (isvector(spikeSamples) || isempty(spikeSamples)))
    error('vantorel:trials', 'vantorel_trials: spikeSamples must be a vector of sample indices');
  end
  times = double(spikeSamples(:)');
  if any(~isfinite(times)) || any(times ~= fix(times))
    error('vantorel:trials', 'vantorel_trials: spikeSamples must be whole numbers of samples (times in seconds? multiply them by fs)');
  end
  if any(times < 0)
    error('vantorel:trials', 'vantorel_trials: spikeSamples must be sample indices of 0 or more, got %d', min(times));
  end
  times = sort(times);

  if ~(isnumeric(window) && isreal(window) && numel(window) == 2)
    error('vantorel:trials', 'vantorel_trials: window must be [start end]');
  end
  first = to_samples(window(1), fs, unit, 'window');
  last = to_samples(window(2), fs, unit, 'window');
  if last <= first
    error('vantorel:trials', 'vantorel_trials: the window %g to %g has no positive length%s', ...
          window(1), window(2), ifelse_text(strcmp(unit, 's'), ' in samples', ''));
  end
  TrialLength = last - first;
  if strcmp(unit, 's') && TrialLength / fs > 60
    warning('vantorel:trials:windowInMs', ...
            'vantorel_trials: the window [%g %g] read as seconds lasts %g s (%d samples at %g Hz); in milliseconds it would be [%g %g] s: give the window in seconds, or ''unit'', ''samples'' with it in samples', ...
            window(1), window(2), TrialLength / fs, TrialLength, fs, window(1) / 1000, window(2) / 1000);
  end
  if TrialLength > 2^31 - 1
    error('vantorel:trials', 'vantorel_trials: the window of %d samples is longer than 2^31 - 1 samples', TrialLength);
  end

  if ~(isnumeric(eventTimes) && isreal(eventTimes) && (isvector(eventTimes) || isempty(eventTimes)))
    error('vantorel:trials', 'vantorel_trials: eventTimes must be a vector');
  end
  starts = to_samples(eventTimes(:)', fs, unit, 'eventTimes') + first;
  inRecording = starts >= 0;
  kept = inRecording;
  if ~isempty(recording)
    kept = kept & (starts + TrialLength <= recording);
  end
  misread = warn_if_misread(times, starts, inRecording, kept, unitGiven, recording, fs);
  dropped = sum(~kept);
  starts = starts(kept);
  lo = first_at_least(times, starts);
  hi = first_at_least(times, starts + TrialLength);
  TrialList = cell(1, numel(starts));
  for k = 1:numel(starts)
    TrialList{k} = times(lo(k):hi(k) - 1) - starts(k);
  end
  if ~misread && ~isempty(times) && ~isempty(eventTimes) && ~any(hi > lo)
    warning('vantorel:trials:noSpikes', ...
            'vantorel_trials: %s: %d of %d windows lie within the recording (spikes from sample %d to %d), %d dropped; are the events and the window in the unit given (''%s'')?', ...
            ifelse_text(isempty(starts), 'no trial window lies within the recording', 'every trial is empty'), ...
            numel(starts), numel(eventTimes), times(1), times(end), dropped, unit);
  end
end

% The cases where the trials come out empty or dropped because an input is
% in the wrong unit, or the recording's end is unknown: a warning each,
% naming the remedy.
function warned = warn_if_misread(times, starts, inRecording, kept, unitGiven, recording, fs)
  warned = false;
  if isempty(times) || ~any(inRecording)
    return;
  end
  warned = true;
  lastSpike = times(end);
  latest = max(starts(inRecording));
  if ~unitGiven && latest > 10 * (lastSpike + 1)
    warning('vantorel:trials:eventsInSamples', ...
            'vantorel_trials: eventTimes are read as seconds and put windows up to sample %d, more than ten times the last spike (sample %d); if they are samples, pass ''unit'', ''samples'' (the window in samples too)', ...
            latest, lastSpike);
    return;
  end
  if ~isempty(recording) && ~any(kept) && lastSpike >= recording
    warning('vantorel:trials:recordingLength', ...
            'vantorel_trials: every window ends past ''recordingLength'' %d and is dropped, though spikes lie up to sample %d: ''recordingLength'' is a number of samples (in seconds? multiply it by fs = %g)', ...
            recording, lastSpike, fs);
    return;
  end
  if isempty(recording)
    past = sum(starts(kept) > lastSpike);
    if past > 0
      warning('vantorel:trials:pastLastSpike', ...
              'vantorel_trials: %d of %d windows start after the last spike (sample %d) and are kept as empty trials; pass ''recordingLength'', N (the recording''s length in samples) to drop the windows past its end', ...
              past, sum(kept), lastSpike);
      return;
    end
  end
  warned = false;
end

% Samples of values: whole numbers in samples, rounded to the nearest
% sample (halves to even) from seconds.
function s = to_samples(values, fs, unit, name)
  values = double(values);
  if any(~isfinite(values))
    error('vantorel:trials', 'vantorel_trials: %s must be finite numbers', name);
  end
  if strcmp(unit, 'samples')
    if any(values ~= fix(values))
      error('vantorel:trials', 'vantorel_trials: %s in samples must be whole numbers', name);
    end
    s = values;
  else
    x = values * fs;
    s = round(x);
    tie = abs(x - fix(x)) == 0.5;
    s(tie) = 2 * round(x(tie) / 2);
  end
end

% For each value, the first index i with times(i) >= value (numel + 1 when
% none), times ascending: a binary search run on every value at once.
function index = first_at_least(times, values)
  lo = ones(size(values));
  hi = (numel(times) + 1) * ones(size(values));
  open = find(lo < hi);
  while ~isempty(open)
    mid = floor((lo(open) + hi(open)) / 2);
    below = times(mid) < values(open);
    lo(open(below)) = mid(below) + 1;
    hi(open(~below)) = mid(~below);
    open = open(lo(open) < hi(open));
  end
  index = lo;
end

function t = ifelse_text(condition, a, b)
  if condition
    t = a;
  else
    t = b;
  end
end

% A MATLAB string ("robust") as the char row the checks read; other values
% as they are.
function value = char_of_string(value)
  if isstring(value)
    value = char(value);
  end
end
