function host_leak_test ()
  % Runs host_leak_calls in an octave-cli under valgrind's memcheck and
  % fails on any memory error in the module and on any block lost by it.
  %
  % Octave 7 itself loses memory in its MEX interface on every call (for
  % instance the dimension array of mxGetNumberOfDimensions on a lazily
  % converted argument), so a lost block counts against the module only
  % when its allocation was made from module code: walking the allocation
  % stack from the allocator outwards, a frame of Vantorel.mex,
  % VantorelSignificance.mex or VantorelScore.mex comes before any frame of Octave's own
  % libraries.
  %
  % Then the same for an interactive session whose long calls are
  % interrupted (run_interrupted).
  valgrind = getenv ('VANTOREL_VALGRIND');
  octave = getenv ('VANTOREL_OCTAVE_CLI');
  mex_dir = getenv ('VANTOREL_MEX_DIR');
  assert (! isempty (valgrind) && ! isempty (octave) && ! isempty (mex_dir), ...
          'VANTOREL_VALGRIND, VANTOREL_OCTAVE_CLI and VANTOREL_MEX_DIR must be set');
  rounds = 6;
  xml = [tempname() '.xml'];
  cmd = sprintf (['"%s" --tool=memcheck --keep-debuginfo=yes --leak-check=full ' ...
                  '--show-leak-kinds=definite,indirect,possible --num-callers=50 ' ...
                  '--xml=yes --xml-file="%s" "%s" --norc --no-history --quiet ' ...
                  '--eval "addpath(''%s''); addpath(''%s''); host_leak_calls (%d)"'], ...
                 valgrind, xml, octave, mex_dir, fileparts (mfilename ('fullpath')), rounds);
  [status, out] = system (cmd);
  assert (status == 0, 'octave-cli under valgrind failed (%d):\n%s', status, out);
  assert (! isempty (strfind (out, sprintf ('host_leak_calls: %d calls', rounds * 55))), ...
          'the calls did not all run:\n%s', out);
  check_module_records ('calls', xml, 'host_leak_calls');

  % An interactive session whose long calls are interrupted with SIGINT,
  % with fewer trials (valgrind converts them slowly) and fair scheduling,
  % so that the calling thread, which watches for the interrupt, is not
  % starved by the surrogate workers.
  xml = [tempname() '.xml'];
  command = sprintf (['"%s" --tool=memcheck --fair-sched=yes --keep-debuginfo=yes --leak-check=full ' ...
                      '--show-leak-kinds=definite,indirect,possible --num-callers=50 ' ...
                      '--xml=yes --xml-file="%s" "%s"'], valgrind, xml, octave);
  [report, output] = run_interrupted (command, 300, 2000);
  assert (numel (regexp (report, 'interrupt \d+: back after', 'match')) == 3 && ...
          ! isempty (strfind (output, "results 0 0 0\n")), ...
          'the interrupted session under valgrind went wrong:\n%s\n%s', report, output);
  check_module_records ('interrupted calls', xml, '--interactive');
end

% Fails on the records of xml that come from the module; argument is a
% word of the command line valgrind ran, to be sure which run it was.
function check_module_records (label, xml, argument)
  text = fileread (xml);
  delete (xml);
  assert (! isempty (strfind (text, '<state>FINISHED</state>')), '%s: valgrind did not finish', label);
  argv = regexp (text, '<argv>.*?</argv>', 'match', 'once');
  assert (! isempty (strfind (argv, argument)), '%s: the record is not of that run:\n%s', label, argv);

  errors = regexp (text, '<error>.*?</error>', 'match');
  ours = {};
  for i = 1:numel (errors)
    kind = regexp (errors{i}, '<kind>(.*?)</kind>', 'tokens', 'once'){1};
    % The first stack is where the error happened or the block was made.
    stack = regexp (errors{i}, '<stack>.*?</stack>', 'match', 'once');
    objs = regexp (stack, '<obj>(.*?)</obj>', 'tokens');
    objs = cellfun (@(c) c{1}, objs, 'UniformOutput', false);
    in_module = ! cellfun (@isempty, regexp (objs, 'Vantorel(Significance|Score)?\.mex$'));
    in_host = ! cellfun (@isempty, regexp (objs, '/liboct(interp|ave)\.so|/octave-cli$'));
    if (strncmp (kind, 'Leak_', 5))
      first_module = find (in_module, 1);
      first_host = find (in_host, 1);
      is_ours = ! isempty (first_module) && (isempty (first_host) || first_module < first_host);
    else
      is_ours = any (in_module);
    end
    if (is_ours)
      ours{end + 1} = errors{i};
    end
  end
  printf ('host_leak_test: %s: %d valgrind records, %d from the module\n', label, numel (errors), numel (ours));
  assert (isempty (ours), '%s: memory errors or leaks in the module:\n%s', label, strjoin (ours, "\n"));
end
