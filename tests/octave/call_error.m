function [id, message, text] = call_error (entry, varargin)
  % Calls entry(varargin{:}) for one result and returns the identifier and
  % the message of the error it raised ('' for none) and its console text.
  id = '';
  message = '';
  args = varargin;
  text = '';
  try
    text = evalc ('r = entry (args{:});');
  catch err
    id = err.identifier;
    message = err.message;
  end
end
