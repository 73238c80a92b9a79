%VANTOREL_VERDICT  A unit's verdict, by the rule every front end uses.
%   v = vantorel_verdict(failed, scored, tested, value, bandEdge)
%
%   The first that holds of: 'failed' (failed: the unit could not be read
%   or its run failed); 'not scored' (scored false: the average could not
%   be scored); 'not tested' (tested false: no surrogates); 'not testable'
%   (value NaN or []: the test cannot tell); a positive test, value <= 0.05,
%   as 'slower than the band' on a lower band edge, 'faster than the band'
%   on an upper one, else 'rhythmic'; otherwise 'not rhythmic'. value is the
%   deciding one: the q-value in a run over several units (vantorel_units),
%   the p-value for one unit (VantorelSignificance's verdict). bandEdge is
%   the score struct's bandEdge: 'none', 'lower' or 'upper'.
%
%   Example
%     vantorel_verdict(false, true, true, 0.01, 'none')    % 'rhythmic'
%     vantorel_verdict(false, true, true, 0.01, 'lower')   % 'slower than the band'
%     vantorel_verdict(false, true, true, NaN, 'none')     % 'not testable'
%
%   See also vantorel_units, VantorelSignificance.

% Help text only: the function itself is the compiled MEX module beside
% this file.
