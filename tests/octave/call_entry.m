function [text, results, created] = call_entry (entry, nout, varargin)
  % Calls entry(varargin{:}) (a handle to a MEX function) asking for nout
  % results (0 to 4) and returns the console text, the results (a 1 x nout
  % cell) and whether the call created them. With nout = 0, created tells
  % whether it set ans.
  args = varargin;
  failure = '';
  text = evalc ('[results, created, failure] = invoke (entry, nout, args);');
  if (! isempty (failure))
    error ('call_entry: %s raised an error: %s', func2str (entry), failure);
  end
end

function [results, created, failure] = invoke (entry, nout, args)
  results = cell (1, nout);
  created = false;
  failure = '';
  try
    if (nout == 0)
      clear ans;
      entry (args{:});
      created = exist ('ans', 'var') == 1;
      if (created)
        results = {ans};
      end
    else
      % Named outputs: Octave checks each of them is set.
      switch (nout)
        case 1
          [a] = entry (args{:});
          results = {a};
        case 2
          [a, b] = entry (args{:});
          results = {a, b};
        case 3
          [a, b, c] = entry (args{:});
          results = {a, b, c};
        case 4
          [a, b, c, d] = entry (args{:});
          results = {a, b, c, d};
      end
      created = true;
    end
  catch err
    % Octave's words for an output the function did not set.
    if (isempty (strfind (err.message, 'undefined')))
      failure = err.message;
    end
  end
end
