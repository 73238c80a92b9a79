%VANTOREL_BAND_SUMMARY  The line that says where one unit is rhythmic.
%   line = vantorel_band_summary(labels, fmin, fmax, verdicts, frequencies, scores)
%   [line, roles, namedIn] = vantorel_band_summary(...)
%
%   From one unit's bands (labels and verdicts cell arrays of texts, the
%   others real vectors, one element per band): 'rhythmic: delta 1.83 Hz,
%   theta 7.81 Hz', or 'not rhythmic in any band tested', in the words of
%   every front end. roles, a 1 x n cell array in the bands' order, says
%   what each band is in the line: 'named' (its rhythm named), 'elsewhere'
%   (its rhythm one named in another band: a rhythm on the edge two bands
%   share is named once, and a band slower than the band with a named band
%   below it adds nothing), 'aside' (said in brackets) or 'none'; namedIn,
%   1 x n, the index of the band that names an 'elsewhere' band's rhythm
%   (0 for the others).
%   vantorel_summary calls it for each unit of vantorel_units' rows.
%
%   Example
%     vantorel_band_summary({'delta', 'theta'}, [1 4], [4 12], ...
%                           {'rhythmic', 'not rhythmic'}, [1.83 6], [9 2])
%                                    % 'rhythmic: delta 1.83 Hz'
%     [line, roles, namedIn] = vantorel_band_summary({'theta', 'beta'}, [4 12], [12 30], ...
%                           {'rhythmic', 'rhythmic'}, [11.98 12], [120 148])
%                                    % 'rhythmic: theta 12 Hz', {'named', 'elsewhere'}, [0 1]
%
%   See also vantorel_summary, vantorel_units.

% Help text only: the function itself is the compiled MEX module beside
% this file.
