function [report, output] = run_interrupted (command, limit, copies, dense)
  % Runs the session of interrupt_calls (copies, dense) under command (octave-cli,
  % or octave-cli under valgrind) through interrupt_session.sh, which sends
  % SIGINT about a second into each long call; limit bounds each wait in
  % seconds. Returns the script's report and the session's output.
  here = fileparts (mfilename ('fullpath'));
  if (nargin < 4)
    dense = false;
  end
  [setup, calls, final] = interrupt_calls (copies, dense);
  setup = [{sprintf('addpath (''%s''); addpath (''%s'');', getenv ('VANTOREL_MEX_DIR'), here)}; setup];
  files = {[tempname() '.m'], [tempname() '.txt'], [tempname() '.m']};
  texts = {setup, calls, final};
  for i = 1:3
    fid = fopen (files{i}, 'w');
    fprintf (fid, '%s\n', texts{i}{:});
    fclose (fid);
  end
  output_file = tempname ();
  [status, report] = system (sprintf ('SESSION_OUTPUT="%s" "%s" "%s" "%s" "%s" %d -- %s', ...
                                      output_file, fullfile (here, 'interrupt_session.sh'), ...
                                      files{:}, limit, command));
  output = fileread (output_file);
  delete (output_file);
  cellfun (@delete, files);
  assert (status == 0, 'interrupt_session.sh failed (%d):\n%s', status, report);
end
