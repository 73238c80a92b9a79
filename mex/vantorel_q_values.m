function q = vantorel_q_values(p)
%VANTOREL_Q_VALUES  Benjamini-Hochberg q-values of a run's p-values.
%   q = vantorel_q_values(p)
%
%   p holds one p-value per unit, NaN for a unit without one (not scored or
%   not tested), which is left out of the correction. q has p's size:
%   q_i = min over j with p_j >= p_i of p_j n / rank_j, capped at 1, where
%   n counts the p-values that are not NaN and rank_j is p_j's place among
%   them in ascending order; NaN where p is NaN. The same numbers as the
%   Python package's vantorel.report.q_values.
%
%   Example
%     q = vantorel_q_values([0.01 0.04 0.03 NaN 0.5])   % 0.04 0.0533 0.0533 NaN 0.5
%
%   See also vantorel_units.
  if ~(isnumeric(p) && isreal(p))
    error('vantorel:q', 'vantorel_q_values: p must be real numbers');
  end
  q = NaN(size(p));
  present = find(~isnan(p));
  n = numel(present);
  if n == 0
    return;
  end
  values = double(p(present));
  [sorted, order] = sort(values(:)');
  scaled = sorted * n ./ (1:n);
  % The running minimum from the largest p down keeps q monotone.
  running = fliplr(cummin(fliplr(scaled)));
  q(present(order)) = min(running, 1);
end
