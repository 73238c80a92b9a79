function [text, results, created] = call_vantorel (nout, varargin)
  % Calls Vantorel(varargin{:}) asking for nout results; see call_entry.
  [text, results, created] = call_entry (@Vantorel, nout, varargin{:});
end
