function s = vantorel_summary(units)
%VANTOREL_SUMMARY  One line per unit: the bands where it is rhythmic.
%   s = vantorel_summary(r)
%
%   r is vantorel_units' struct array, one element per unit and band.
%   Returns a 1 x n struct array, one element per unit in the order the
%   units first come, with
%     unit           The unit's id.
%     rhythmicBands  The bands named in the line, a cell array of texts.
%     summary        'rhythmic: delta 1.83 Hz, theta 7.81 Hz', or 'not
%                    rhythmic in any band tested' (a rhythm on the edge
%                    two bands share named once, in the band that holds
%                    its peak).
%
%   Example
%     r = vantorel_units(times, clusters, fs, 'surrogates', 199);
%     s = vantorel_summary(r);
%     {s.summary}
%
%   See also vantorel_units, vantorel_band_summary.
  if ~isstruct(units) || (~isempty(units) && ~all(isfield(units, {'unit', 'bandName', 'fminHz', 'fmaxHz', 'verdict', 'frequencyHz', 'score'})))
    error('vantorel:summary', 'vantorel_summary: expected the struct array vantorel_units returns');
  end
  s = struct('unit', {}, 'rhythmicBands', {}, 'summary', {});
  if isempty(units)
    return;
  end
  ids = [units.unit];
  [~, first] = unique(ids, 'first');
  for at = sort(first(:)')
    mine = units(ids == ids(at));
    [line, roles] = vantorel_band_summary({mine.bandName}, [mine.fminHz], [mine.fmaxHz], ...
                                          {mine.verdict}, double([mine.frequencyHz]), double([mine.score]));
    % The bands the line names, in its order (by fmin, then fmax).
    fmin = [mine.fminHz];
    fmax = [mine.fmaxHz];
    [~, order] = sortrows([fmin(:) fmax(:)]);
    order = order(strcmp(roles(order), 'named'));
    named = reshape({mine(order).bandName}, 1, []);
    s(end + 1) = struct('unit', ids(at), 'rhythmicBands', {named}, 'summary', line);
  end
end
