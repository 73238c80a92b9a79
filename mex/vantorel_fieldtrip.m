function [TrialList, TrialLength, dropped] = vantorel_fieldtrip(spike, unit, fs, varargin)
%VANTOREL_FIELDTRIP  One unit of a FieldTrip spike structure as a TrialList.
%   [TrialList, TrialLength] = vantorel_fieldtrip(spike, unit, fs)
%   [TrialList, TrialLength, dropped] = vantorel_fieldtrip(..., 'trialLength', L)
%
%   Inputs
%     spike   A FieldTrip spike structure cut into trials (ft_spike_maketrials):
%             spike.label (cell of unit names), spike.time{u} (each spike's
%             time in seconds, on the trial's own time axis, as FieldTrip
%             keeps it), spike.trial{u} (each spike's trial number) and
%             spike.trialtime (one row [begin end] per trial, in seconds on
%             that axis).
%     unit    The unit: its index into spike.label, or its label.
%     fs      The sampling rate to count samples at, Hz.
%   Option (name-value pair)
%     'trialLength'  L, the trial length in samples to use: longer trials
%                    are cut to their first L samples, shorter ones are
%                    dropped and counted.
%
%   Outputs
%     TrialList    1 x n cell, one per trial kept, in trial order: the
%                  unit's spikes in samples from the trial's begin,
%                  round(time * fs) - round(begin * fs) (nearest sample,
%                  halves to even), those in 0 <= t < TrialLength.
%     TrialLength  round(end * fs) - round(begin * fs), the same for every
%                  trial, or L.
%     dropped      Trials dropped for being shorter than L (0 without L).
%
%   Trials of unequal lengths are refused (with an error saying so)
%   unless 'trialLength' is given: the score needs one trial length.
%   Each trial is cut by the rule of vantorel_trials, the trial's begin and
%   end taking the place of the window around an event at 0.
%
%   Example
%     % One unit firing at 40 Hz over 12 trials of 2 s, as FieldTrip's
%     % ft_spike_maketrials leaves it (times in s on each trial's axis):
%     spike = struct('label', {{'sig001a'}}, 'time', {{[]}}, 'trial', {{[]}}, ...
%                    'trialtime', repmat([0 2], 12, 1));
%     for k = 1:12
%       t = (0.01:0.025:1.99) + mod((1:80) * 7 * k, 11) / 30000;
%       spike.time{1} = [spike.time{1}, t];
%       spike.trial{1} = [spike.trial{1}, k * ones(1, numel(t))];
%     end
%     [trials, L] = vantorel_fieldtrip(spike, 'sig001a', 30000);
%     r = VantorelScore(30000, L, trials, 4, 100);
%
%   See also vantorel_trials, VantorelScore.
  varargin = cellfun(@char_of_string, varargin, 'UniformOutput', false);
  unit = char_of_string(unit);
  if (nargin < 3 || mod(numel(varargin), 2) ~= 0)
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: expected (spike, unit, fs) and name-value pairs; see help vantorel_fieldtrip');
  end
  chosen = [];
  for i = 1:2:numel(varargin)
    if (~ischar(varargin{i}) || ~strcmpi(varargin{i}, 'trialLength'))
      error('vantorel:fieldtrip', 'vantorel_fieldtrip: the only option is ''trialLength''');
    end
    chosen = varargin{i + 1};
    if (~(isnumeric(chosen) && isscalar(chosen) && isreal(chosen) && chosen >= 1 && chosen == fix(chosen) && chosen <= 2^31 - 1))
      error('vantorel:fieldtrip', 'vantorel_fieldtrip: ''trialLength'' must be a whole number of samples from 1 to 2^31 - 1');
    end
    chosen = double(chosen);
  end
  if (~(isnumeric(fs) && isscalar(fs) && isreal(fs) && isfinite(fs) && fs > 0))
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: fs must be a positive number of Hz');
  end
  fs = double(fs);
  needed = {'label', 'time', 'trial', 'trialtime'};
  if (~isstruct(spike) || ~all(isfield(spike, needed)))
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: spike must be a FieldTrip spike structure with the fields label, time, trial and trialtime (cut into trials by ft_spike_maketrials)');
  end
  if (ischar(unit))
    u = find(strcmp(spike.label, unit));
    if (isempty(u))
      error('vantorel:fieldtrip', 'vantorel_fieldtrip: no unit labelled ''%s''', unit);
    end
    u = u(1);
  elseif (isnumeric(unit) && isscalar(unit) && unit >= 1 && unit == fix(unit) && unit <= numel(spike.label))
    u = double(unit);
  else
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: unit must be a label or an index from 1 to %d', numel(spike.label));
  end
  bounds = double(spike.trialtime);
  if (size(bounds, 2) ~= 2 || any(~isfinite(bounds(:))))
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: spike.trialtime must hold one finite [begin end] row per trial');
  end
  time = double(spike.time{u}(:)');
  trial = double(spike.trial{u}(:)');
  if (numel(time) ~= numel(trial) || any(~isfinite(time)) || any(trial < 1 | trial > size(bounds, 1) | trial ~= fix(trial)))
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: spike.time{%d} and spike.trial{%d} must pair each spike with a trial of spike.trialtime', u, u);
  end

  begins = nearest_sample(bounds(:, 1)' * fs);
  lengths = nearest_sample(bounds(:, 2)' * fs) - begins;
  if (any(lengths < 1))
    error('vantorel:fieldtrip', 'vantorel_fieldtrip: trial %d has no positive length in samples', find(lengths < 1, 1));
  end
  if (isempty(chosen))
    if (any(lengths ~= lengths(1)))
      error('vantorel:fieldtrip', 'vantorel_fieldtrip: the trials have unequal lengths, from %d to %d samples; pass ''trialLength'', L to cut the longer ones to L samples and drop the shorter ones', ...
             min(lengths), max(lengths));
    end
    TrialLength = lengths(1);
  else
    TrialLength = chosen;
  end
  kept = find(lengths >= TrialLength);
  dropped = numel(lengths) - numel(kept);
  stamps = nearest_sample(time * fs);
  TrialList = cell(1, numel(kept));
  for k = 1:numel(kept)
    t = sort(stamps(trial == kept(k)) - begins(kept(k)));
    TrialList{k} = t(t >= 0 & t < TrialLength);
  end
end

% Rounding to the nearest whole number, halves to even.
function s = nearest_sample(x)
  s = round(x);
  tie = abs(x - fix(x)) == 0.5;
  s(tie) = 2 * round(x(tie) / 2);
end

% A MATLAB string ("robust") as the char row the checks read; other values
% as they are.
function value = char_of_string(value)
  if isstring(value)
    value = char(value);
  end
end
