%VANTOREL_BANDS  The standard bands and the trials a band gets.
%   bands = vantorel_bands()
%   label = vantorel_bands('label', fmin, fmax)
%   fits = vantorel_bands('fits', fmax, nyquist)
%   [L, shortest] = vantorel_bands('trials', fs, fmin, fmax, form, binSize)
%
%   With no argument: the standard bands a run over units scans, in order
%   (delta 1-4, theta 4-12, beta 12-30, gamma 30-80, high-gamma 80-150
%   Hz), a struct array of name and edges ([Fmin Fmax], Hz). 'label': the
%   label of a band of its own edges, '%g-%g'. 'fits': whether bands up to
%   each fmax fit below nyquist, half the binned rate. 'trials': the trials
%   back to back a band gets without a trial length (whole seconds, at
%   least 3 s and at least the shortest trial that holds its window) and
%   that shortest trial, both in samples at fs, in form 'robust' (bins of
%   binSize seconds) or 'classic'. vantorel_units calls it, so that every
%   front end scans the same bands with the same trials.
%
%   Example
%     [L, shortest] = vantorel_bands('trials', 30000, 1, 4, 'robust', 0.001)
%                                    % L = 150000 (5 s for delta)
%
%   See also vantorel_units.

% Help text only: the function itself is the compiled MEX module beside
% this file.
