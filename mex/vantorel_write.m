function t = vantorel_write(r, file)
%VANTOREL_WRITE  A run's rows written as the command line's CSV table.
%   vantorel_write(r, file)
%   t = vantorel_write(r)            % MATLAB: the same columns as a table
%
%   Writes the units of a vantorel_units run to file with the columns of
%   the command line's vantorel units --csv, in its order: unit, band,
%   fmin_hz, fmax_hz, spike_count, rate_hz, score, confidence, frequency_hz, in the robust
%   form the interval over trials (frequency_low_hz, frequency_high_hz,
%   score_low, score_high), band_edge, with the surrogate test p_value, z,
%   surrogates_used and q_value, then verdict, label and note. Numbers are written in the
%   shortest text that reads back to the same double, a missing one (NaN)
%   as an empty cell; texts are quoted where CSV needs it, and a note or
%   label that a spreadsheet would read as a formula starts with '.
%
%   Inputs
%     r      The struct array vantorel_units returns.
%     file   The CSV file to write (replaced when it exists).
%
%   Output (MATLAB only, where table exists)
%     t      The same columns as a table, one row per unit.
%
%   Example
%     fs = 1000; t = 0:30 * fs - 1;             % half a minute at 1 kHz
%     rand('state', 5);                         % Octave's generator
%     times = t(rand(size(t)) < 0.02);
%     clusters = 1 + (rand(size(times)) < 0.5);
%     r = vantorel_units(times, clusters, fs, 'trialLength', 2010, 'band', [4 100], ...
%                        'surrogates', 0);
%     file = [tempname() '.csv'];
%     vantorel_write(r, file);
%
%   See also vantorel_units.
  if nargin < 1 || ~isstruct(r) || ~all(isfield(r, {'unit', 'bandName', 'result', 'verdict', 'note'}))
    error('vantorel:write', 'vantorel_write: expected the struct array vantorel_units returns');
  end
  [names, cells] = table_cells(r);
  if nargout > 0
    if exist('table', 'class') ~= 8 && exist('table', 'builtin') ~= 5 && exist('table') ~= 2
      error('vantorel:write', 'vantorel_write: this host has no table; write a file: vantorel_write(r, file)');
    end
    t = cell2table(cells, 'VariableNames', names);
    if nargin < 2
      return;
    end
  end
  if nargin < 2 || ~(ischar(file) || isstring(file))
    error('vantorel:write', 'vantorel_write: expected (r, file), file the CSV file''s name');
  end
  [stream, message] = fopen(char(file), 'w');
  if stream < 0
    error('vantorel:write', 'vantorel_write: cannot write %s: %s', char(file), message);
  end
  closer = onCleanup(@() fclose(stream));
  fprintf(stream, '%s\r\n', strjoin(names, ','));
  for u = 1:size(cells, 1)
    texts = cell(1, numel(names));
    for c = 1:numel(names)
      texts{c} = cell_text(names{c}, cells{u, c});
    end
    fprintf(stream, '%s\r\n', strjoin(texts, ','));
  end
end

% The columns and each unit's values under them, as the command line has
% them.
function [names, cells] = table_cells(r)
  first = r(1).result;
  tested = isfield(first, 'tested');
  interval = strcmp(first.form, 'robust');
  names = {'unit', 'band', 'fmin_hz', 'fmax_hz', 'spike_count', 'rate_hz', 'score', 'confidence', ...
           'frequency_hz'};
  if interval
    names = [names, {'frequency_low_hz', 'frequency_high_hz', 'score_low', 'score_high'}];
  end
  names = [names, {'band_edge'}];
  if tested
    names = [names, {'p_value', 'z', 'surrogates_used', 'q_value'}];
  end
  names = [names, {'verdict', 'label', 'note'}];
  cells = cell(numel(r), numel(names));
  for u = 1:numel(r)
    s = r(u).result;
    % The score of an average not scored (-1, as Vantorel gives it) is no
    % measurement: an empty cell, as the command line writes it.
    score = r(u).score;
    if ~s.scored
      score = NaN;
    end
    values = {r(u).unit, r(u).bandName, r(u).fminHz, r(u).fmaxHz, r(u).spikeCount, r(u).rateHz, score, ...
              r(u).confidence, r(u).frequencyHz};
    if interval
      values = [values, {r(u).frequencyLowHz, r(u).frequencyHighHz, r(u).scoreLow, r(u).scoreHigh}];
    end
    values = [values, {s.bandEdge}];
    if tested
      values = [values, {r(u).pValue, r(u).z, r(u).surrogatesUsed, r(u).qValue}];
    end
    cells(u, :) = [values, {r(u).verdict, r(u).label, r(u).note}];
  end
end

% One cell as the command line's CSV writes it.
function text = cell_text(name, value)
  if ischar(value)
    text = value;
    if any(strcmp(name, {'label', 'note'})) && ~isempty(regexp(text, '^''*[=+\-@\t\r]', 'once'))
      text = ['''' text];
    end
    if any(text == ',') || any(text == '"') || any(text == sprintf('\n')) || any(text == sprintf('\r'))
      text = ['"' strrep(text, '"', '""') '"'];
    end
  elseif isinteger(value)
    text = sprintf('%d', value);
  elseif isnan(value)
    text = '';
  elseif isinf(value)
    text = 'inf';
    if value < 0
      text = '-inf';
    end
  elseif value == fix(value) && any(strcmp(name, {'unit', 'spike_count', 'surrogates_used'}))
    text = sprintf('%d', value);
  else
    text = shortest(value);
  end
end

% The shortest text of a double that reads back to it, with a decimal
% point or an exponent as Python's repr writes it.
function text = shortest(value)
  for digits = 1:17
    text = sprintf('%.*g', digits, value);
    if str2double(text) == value
      break;
    end
  end
  if isempty(strfind(text, '.')) && isempty(strfind(text, 'e'))
    text = [text '.0'];
  end
end
