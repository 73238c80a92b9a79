function h = vantorel_plot(r, varargin)
%VANTOREL_PLOT  A unit's correlograms and spectrum in one figure, with its verdict.
%   vantorel_plot(r)
%   vantorel_plot(r, 'band', [Fmin Fmax])
%   vantorel_plot(r, 'file', 'unit.png')
%   h = vantorel_plot(...)
%
%   Draws the panels of the command line's unit figure: the averaged
%   autocorrelogram in bins of about 1 ms over lags of +-max(200 ms,
%   3 / Fmin) (never past the window), with the lag-0 bin (each spike with
%   itself) left out and its value noted; the smoothed correlogram with its
%   central peak removed, the removed stretch shaded between dotted bounds,
%   scaled without the centre; the spectrum with the band shaded and the
%   peak marked. The title holds the verdict (judged on q in a run over
%   units, on p for one unit), the score, the frequency and the confidence;
%   a unit not scored gives the reason, and the warnings stand above the
%   panels. Save it with 'file', or with print(h.figure, '-dpng', file).
%
%   Inputs
%     r        One element of vantorel_units' result, or the struct of
%              VantorelScore or VantorelSignificance with its arrays
%              (VantorelSignificance(..., 'arrays', true)).
%   Options
%     'band'   [Fmin Fmax] in Hz, for the shading and the lag range; by
%              default the band of vantorel_units, or that of the struct's
%              band bins.
%     'file'   A PNG file to print the figure to (print -dpng).
%
%   Output: a struct with the figure and the axes of the three panels
%   (figure, averaged, flattened, spectrum).
%
%   In octave-cli, with no display, the figure is drawn by gnuplot
%   (Debian: gnuplot-nox, and ghostscript for print -dpng) and not shown.
%
%   Example
%     fs = 1000; L = 3000; t = 0:L-1;
%     p = 30 / fs * (1 + 0.8 * sin(2 * pi * 40 * t / fs));
%     rand('state', 1);
%     trials = arrayfun(@(k) find(rand(1, L) < p) - 1, 1:10, 'UniformOutput', false);
%     r = VantorelSignificance(fs, L, trials, 4, 100, 'surrogates', 99, 'arrays', true);
%     file = [tempname() '.png'];
%     h = vantorel_plot(r, 'file', file);
%
%   See also vantorel_units, VantorelSignificance, VantorelScore.
  if nargin < 1 || ~isstruct(r) || numel(r) ~= 1 || mod(numel(varargin), 2) ~= 0
    error('vantorel:plot', 'vantorel_plot: expected one struct (an element of vantorel_units'' result, or a VantorelScore or VantorelSignificance struct) and name-value pairs');
  end
  band = [];
  file = '';
  for i = 1:2:numel(varargin)
    if ~ischar(varargin{i}) || ~any(strcmpi(varargin{i}, {'band', 'file'}))
      error('vantorel:plot', 'vantorel_plot: the options are ''band'' and ''file''');
    end
    if strcmpi(varargin{i}, 'band')
      band = double(varargin{i + 1});
    else
      file = varargin{i + 1};
    end
  end
  q = NaN;
  title = '';
  if isfield(r, 'result')
    s = r.result;
    q = r.qValue;
    title = sprintf('unit %d', r.unit);
    verdict = r.verdict;
    if isempty(band) && isfield(r, 'band')
      band = r.band;
    end
  else
    s = r;
    verdict = '';
    if isfield(s, 'verdict')
      verdict = s.verdict;
    end
  end
  p = NaN;
  if isfield(s, 'pValue')
    p = s.pValue;
  end
  if s.scored && isempty(s.averaged)
    error('vantorel:plot', 'vantorel_plot: the struct holds no arrays; score with ''arrays'', true');
  end
  m = (numel(s.averaged) - 1) / 2;
  rate = s.rate;
  if isempty(band)
    if isempty(s.bandBins)
      band = [NaN NaN];
    else
      band = s.frequencies(s.bandBins);
    end
  end
  fmin = band(1);
  fmax = band(2);

  % Octave warns at each gnuplot figure, drawn or printed, that the toolkit
  % is discouraged; headless, it is the one there is.
  quiet = warning('off', 'Octave:gnuplot-graphics');
  restore = onCleanup(@() warning(quiet));
  h.figure = figure('Visible', 'off', 'Position', [100 100 850 950], 'Color', 'w');
  % A long warning wrapped at the figure's width, so that none is cut off.
  banner = {};
  for k = 1:numel(s.warnings)
    banner = [banner, wrapped(['warning: ' s.warnings{k}], 120)];
  end
  top = 0.90 - 0.022 * numel(banner);
  height = (top - 0.06) / 3;
  place = @(k) [0.1, top - k * height + 0.055, 0.85, height - 0.085];
  h.averaged = axes('Position', place(1));
  h.flattened = axes('Position', place(2));
  h.spectrum = axes('Position', place(3));
  heading = axes('Position', [0 top + 0.01 1 0.99 - top], 'Visible', 'off');
  % One text per line: a text of several lines does not reach every
  % graphics toolkit whole.
  heads = title_text(s, title, verdict, p, q);
  lines = [heads; banner(:)];
  step = 1 / max(numel(lines), 2);
  for k = 1:numel(lines)
    colour = [0 0 0];
    size = 11;
    if k > numel(heads)
      colour = [0.55 0.35 0];
      size = 8;
    end
    text(0.5, 1 - (k - 1) * step, lines{k}, 'Parent', heading, 'Units', 'normalized', ...
         'HorizontalAlignment', 'center', 'VerticalAlignment', 'top', 'FontSize', size, ...
         'Color', colour, 'Interpreter', 'none');
  end

  if isnan(fmin)
    shown = m / rate;
  else
    shown = min(m / rate, max(0.2, 3 / fmin));
  end
  draw_averaged(h.averaged, s, m, rate, shown);
  draw_flattened(h.flattened, s, m, rate, shown);
  draw_spectrum(h.spectrum, s, rate, fmin, fmax);
  if ~isempty(file)
    print(h.figure, '-dpng', file);
  end
end

function draw_averaged(ax, s, m, rate, shown)
  width = max(1, round(rate * 0.001));
  binMs = width / rate * 1000;
  axes(ax);
  hold on;
  n = floor(min(floor(shown * rate), m) / width);
  drawn = false;
  if ~isempty(s.averaged) && n > 0
    right = sum(reshape(s.averaged(m + 2:m + 1 + n * width), width, n), 1);
    left = fliplr(sum(reshape(fliplr(s.averaged(m + 1 - n * width:m)), width, n), 1));
    edges = ((0:n) * width + 0.5) / rate * 1000;
    if any([left right] > 0)
      colour = [0.12 0.47 0.71];
      step_patch(edges, right, colour);
      step_patch(-fliplr(edges), left, colour);
      ylim([0 1.1 * max([left right])]);
      text(0.01, 0.97, sprintf('lag 0 (each spike with itself, %.4g pairs/s) left out', s.averaged(m + 1)), ...
           'Units', 'normalized', 'VerticalAlignment', 'top', 'FontSize', 8, 'Color', [0.3 0.3 0.3]);
      drawn = true;
    end
  end
  if ~drawn
    empty_note('no spike pairs besides lag 0');
  end
  xlim([-shown shown] * 1000);
  set(ax, 'Box', 'on');
  title(sprintf('averaged autocorrelogram, %.3g ms bins', binMs), 'FontSize', 10);
  xlabel('lag (ms)');
  ylabel(sprintf('pairs / s per %.3g ms', binMs));
end

function draw_flattened(ax, s, m, rate, shown)
  axes(ax);
  hold on;
  flatShown = shown;
  scored = s.scored && ~isempty(s.flattened);
  bounds = [];
  if scored
    bounds = s.peakBounds;
  end
  if ~isempty(bounds)
    reach = max(abs(bounds - 1 - m)) / rate;
    flatShown = min(m / rate, max(shown, 1.25 * reach));
  end
  heading = 'smoothed, central peak removed';
  lagsMs = s.lags * 1000;
  if scored
    visible = abs(s.lags) <= flatShown;
    outside = visible;
    centre = central_stretch(s.flattened, m, bounds);
    outside(centre(1):centre(2)) = false;
    values = s.flattened(outside);
    if ~isempty(values) && max(values) > 0
      ylim([min(0, 1.1 * min(values)), 1.1 * max(values)]);
    end
    yl = ylim();
    if ~isempty(bounds)
      edges = (bounds - 1 - m) / rate * 1000;
      patch([edges(1) edges(2) edges(2) edges(1)], [yl(1) yl(1) yl(2) yl(2)], [0.85 0.85 0.85], ...
            'EdgeColor', 'none');
      line([edges(1) edges(1)], yl, 'LineStyle', ':', 'Color', [0.35 0.35 0.35]);
      line([edges(2) edges(2)], yl, 'LineStyle', ':', 'Color', [0.35 0.35 0.35]);
      heading = sprintf('%s: %s to %s ms flattened (%s of the window)', heading, ms_text(edges(1)), ...
                        ms_text(edges(2)), percent_text(s.flattenedFraction));
    end
    plot(lagsMs, s.flattened, 'Color', [0.17 0.63 0.17], 'LineWidth', 1);
    ylim(yl);
    clipped = max(s.flattened(visible));
    if clipped > yl(2)
      text(0.01, 0.97, sprintf('centre clipped (up to %.3g pairs/s)', clipped), 'Units', 'normalized', ...
           'VerticalAlignment', 'top', 'FontSize', 8, 'Color', [0.3 0.3 0.3]);
    end
  else
    empty_note('no flattened correlogram: the average was not scored');
  end
  xlim([-flatShown flatShown] * 1000);
  set(ax, 'Box', 'on');
  title(heading, 'FontSize', 10);
  xlabel('lag (ms)');
  ylabel('pairs / s');
end

function draw_spectrum(ax, s, rate, fmin, fmax)
  axes(ax);
  hold on;
  upper = min(rate / 2, 2 * fmax);
  if isnan(upper)
    upper = rate / 2;
  end
  if s.scored && ~isempty(s.spectrum)
    f = s.frequencies;
    inView = s.spectrum(f >= fmin / 2 & f <= upper);
    if ~isempty(inView) && max(inView) > 0
      ylim([0 1.15 * max(inView)]);
    end
    yl = ylim();
    band = patch([fmin fmax fmax fmin], [yl(1) yl(1) yl(2) yl(2)], [1 0.87 0.73], 'EdgeColor', 'none');
    curve = plot(f, s.spectrum, 'Color', [0.58 0.40 0.74], 'LineWidth', 1);
    [~, peakBin] = min(abs(f - s.frequency));
    line([s.frequency s.frequency], yl, 'LineStyle', '--', 'Color', [0.84 0.15 0.16]);
    peak = plot(s.frequency, s.spectrum(peakBin), 'v', 'Color', [0.84 0.15 0.16], ...
                'MarkerFaceColor', [0.84 0.15 0.16]);
    ylim(yl);
    legend([band curve peak], {sprintf('band %g-%g Hz', fmin, fmax), 'spectrum', ...
                               sprintf('peak %.2f Hz', s.frequency)}, 'Location', 'northeast');
  else
    empty_note('no spectrum: the average was not scored');
  end
  xlim([0 upper]);
  set(ax, 'Box', 'on');
  title('spectrum of the flattened autocorrelogram', 'FontSize', 10);
  xlabel('frequency (Hz)');
  ylabel('magnitude');
end

% A filled step outline of values between edges, from 0.
function step_patch(edges, values, colour)
  x = reshape([edges(1:end - 1); edges(2:end)], 1, []);
  y = reshape([values; values], 1, []);
  patch([x(1) x x(end)], [0 y 0], colour, 'EdgeColor', colour);
end

% The bins around lag 0 that would swamp the scale: the bounds (or lag 0
% alone), widened while the values keep falling away from the centre.
function centre = central_stretch(values, m, bounds)
  if isempty(bounds)
    first = m + 1;
    last = m + 1;
  else
    first = bounds(1);
    last = bounds(2);
  end
  while first > 1 && values(first - 1) < values(first)
    first = first - 1;
  end
  while last < numel(values) && values(last + 1) < values(last)
    last = last + 1;
  end
  centre = [first last];
end

% The title's lines, a cell of texts.
function t = title_text(s, title, verdict, p, q)
  if ~s.scored
    t = ['not scored: ' s.reason];
    if ~isempty(title)
      t = [title ': ' t];
    end
    t = {t};
    return;
  end
  reading = verdict;
  if ~isnan(q)
    value = sprintf('q = %.3g', q);
  elseif ~isnan(p)
    value = sprintf('p = %.3g', p);
  else
    value = '';
  end
  if strcmp(verdict, 'rhythmic')
    reading = sprintf('rhythmic at %.2f Hz', s.frequency);
  end
  if ~isempty(reading) && ~isempty(value)
    reading = sprintf('%s (%s)', reading, value);
  end
  numbers = sprintf('score %.3g, %.2f Hz, confidence %.2f', s.score, s.frequency, s.confidence);
  if ~isnan(p)
    numbers = sprintf('%s, p = %.3g', numbers, p);
  end
  if ~isnan(q)
    numbers = sprintf('%s, q = %.3g', numbers, q);
  end
  if strcmp(s.form, 'robust')
    numbers = sprintf('%s, robust form (%.3g ms bins)', numbers, s.binSize * 1000);
  end
  parts = {title, reading};
  head = strjoin(parts(~cellfun(@isempty, parts)), ' - ');
  if isempty(head)
    t = {numbers};
  else
    t = {head; numbers};
  end
end

function empty_note(message)
  text(0.5, 0.5, message, 'Units', 'normalized', 'HorizontalAlignment', 'center', ...
       'FontSize', 10, 'Color', [0.35 0.35 0.35]);
end

function t = ms_text(value)
  if abs(value) >= 10
    t = sprintf('%.0f', value);
  else
    t = sprintf('%.3g', value);
  end
end

function t = percent_text(fraction)
  percent = 100 * fraction;
  if percent >= 1
    t = sprintf('%.0f %%', percent);
  else
    t = sprintf('%.2g %%', percent);
  end
end

% text cut at spaces into lines of at most width characters (a longer word
% stands alone), the lines after the first indented.
function lines = wrapped(text, width)
  words = strsplit(text, ' ');
  lines = {};
  line = '';
  for k = 1:numel(words)
    if isempty(line)
      line = words{k};
    elseif numel(line) + 1 + numel(words{k}) <= width
      line = [line ' ' words{k}];
    else
      lines{end + 1} = line;
      line = ['    ' words{k}];
    end
  end
  lines{end + 1} = line;
end
