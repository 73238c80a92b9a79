function [text, result, created] = call_significance (nout, varargin)
  % Calls VantorelSignificance(varargin{:}) asking for nout results (0, 1
  % or 2; see call_entry) and returns the console text, the first result
  % ([] when none) and whether the call created it.
  [text, results, created] = call_entry (@VantorelSignificance, nout, varargin{:});
  result = [];
  if (created)
    result = results{1};
  end
end
