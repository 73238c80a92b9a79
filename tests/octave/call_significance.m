function [text, result, created] = call_significance (nout, varargin)
  % Calls VantorelSignificance(varargin{:}) asking for nout results (0, 1
  % or 2) and returns the console text, the first result ([] when none)
  % and whether the call created it. With nout = 0, created tells whether
  % it set ans.
  args = varargin;
  failure = '';
  text = evalc ('[result, created, failure] = invoke (nout, args);');
  if (! isempty (failure))
    error ('call_significance: VantorelSignificance raised an error: %s', failure);
  end
end

function [result, created, failure] = invoke (nout, args)
  result = [];
  created = false;
  failure = '';
  try
    switch (nout)
      case 0
        clear ans;
        VantorelSignificance (args{:});
        created = exist ('ans', 'var') == 1;
        if (created)
          result = ans;
        end
      case 1
        [a] = VantorelSignificance (args{:});
        result = a;
        created = true;
      case 2
        [a, b] = VantorelSignificance (args{:});
        result = a;
        created = true;
    end
  catch err
    % Octave's words for an output the function did not set.
    if (isempty (strfind (err.message, 'undefined')))
      failure = err.message;
    end
  end
end
