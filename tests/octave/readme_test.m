function readme_test ()
  % The README's Octave/MATLAB section runs as written: its matlab code
  % blocks, in order, in one workspace, with the module folder of this
  % build in place of the README's addpath('build/vantorel'). The blocks under
  % "Building for MATLAB" are left out: they build the modules again, which
  % build_with_mex_test does in Octave.
  run_groups ('readme_test', {@section_runs});
end

function code = section_code ()
  readme = fullfile (fileparts (fileparts (fileparts (mfilename ('fullpath')))), 'README.md');
  lines = strsplit (fileread (readme), "\n");
  code = {};
  inside = false;
  skipped = false;
  block = false;
  for i = 1:numel (lines)
    line = lines{i};
    if (! block && strncmp (line, '## ', 3))
      inside = strcmp (line, '## Calling from Octave/MATLAB');
      skipped = false;
    elseif (! block && strncmp (line, '### ', 4))
      skipped = strncmp (line, '### Building for MATLAB', 23);
    elseif (strncmp (line, '```', 3))
      if (block)
        block = false;
      else
        block = inside && ! skipped && strcmp (strtrim (line), '```matlab');
      end
    elseif (block)
      code{end + 1} = line;
    end
  end
end

function section_runs ()
  code = section_code ();
  assert (numel (code) > 30, 'only %d lines of code found in the section', numel (code));
  at = find (strcmp (code, 'addpath(''build/vantorel'')'));
  assert (numel (at) == 1, 'the section no longer starts with addpath(''build/vantorel'')');
  code{at} = sprintf ('addpath(''%s'');', getenv ('VANTOREL_MEX_DIR'));
  vars = run_code (strjoin (code, "\n"));
  % What the text says of the examples' results.
  assert (isequal (size (vars.scores), [1 3]) && abs (vars.scores(3) - 40) < 1, ...
          'frequency %g Hz, not 40 Hz', vars.scores(3));
  assert (isequal (size (vars.correlogram), size (vars.flattened)) && numel (vars.correlogram) == 2 * numel (vars.spectrum) + 1);
  assert (vars.r.scored, 'the last VantorelScore did not score: %s', vars.r.reason);
  assert (vars.TrialLength == 2000 && numel (vars.TrialList) == 30 && vars.dropped == 0, ...
          'vantorel_fieldtrip: %d trials of %d', numel (vars.TrialList), vars.TrialLength);
  % The quiet test, the batch over units and the figure.
  assert (strcmp (vars.test.verdict, 'rhythmic') && vars.test.tested && vars.test.threads == 2);
  assert (strcmp (vars.quiet.verdict, 'not scored') && ! vars.quiet.tested && ! isempty (vars.quiet.reason));
  assert (isequal ({vars.units.verdict}, {'rhythmic', 'not rhythmic'}), strjoin ({vars.units.verdict}, ', '));
  assert (isa (vars.units(1).unit, 'uint64') && isequal ([vars.units.unit], uint64 ([3 8])));
  assert (numel (vars.around) == 2 && vars.around(1).trialLength == 3000);
  assert (exist (vars.figureFile, 'file') == 2, 'no figure written');
  info = imfinfo (vars.figureFile);
  assert (info.Width > 300 && info.Height > 300);
  delete (vars.figureFile);
end

% Runs the code in a workspace of its own and returns its variables; the
% console output is kept out of the test's, and no warning may be given.
function vars = run_code (code__)
  state__ = data_warnings_off ();
  lastwarn ('', '');
  output__ = evalc (code__);
  warning (state__);
  [message, id] = lastwarn ();
  assert (isempty (message), 'the examples warned (%s): %s', id, message);
  assert (! isempty (strfind (output__, 'Oscillation score and confidence score computed successfully!')), ...
          'Vantorel did not score:\n%s', output__);
  names = setdiff (who (), {'code__', 'output__', 'message', 'id', 'state__'});
  vars = struct ();
  for i = 1:numel (names)
    vars.(names{i}) = eval (names{i});
  end
end
