function interrupt_test ()
  % Ctrl-C during a long call of each MEX entry: the prompt takes the next
  % command within about a second, no result is created, the session goes
  % on, and VantorelSignificance's progress showed while it ran. Also
  % inside one dense trial, whose counting alone takes far longer.
  run_groups ('interrupt_test', {@interrupted_calls});
end

function interrupted_calls ()
  [report, output] = run_interrupted (sprintf ('"%s"', getenv ('VANTOREL_OCTAVE_CLI')), 60, 20000, true);
  [~, calls] = interrupt_calls (20000, true);
  back = regexp (report, 'interrupt (\d+): back after ([\d.]+) s', 'tokens');
  assert (numel (back) == numel (calls), 'not every call came back:\n%s\n%s', report, output);
  for k = 1:numel (back)
    seconds = str2double (back{k}{2});
    % Generous: the calls run for minutes when not interrupted, the dense
    % trial (the last call) for about half a minute: a guard only.
    limit = 3;
    if (k == numel (calls))
      limit = 10;
    end
    assert (seconds < limit, 'call %d took %g s to come back after the interrupt', k, seconds);
  end
  assert (! isempty (strfind (report, 'session exit 0')), 'the session did not end well:\n%s', report);
  assert (! isempty (strfind (output, "results 0 0 0\n")), 'an interrupted call left a result:\n%s', output);
  assert (! isempty (strfind (output, "after: scored 1\n")), 'the session was not usable afterwards:\n%s', output);
  assert (! isempty (strfind (output, "dense result 0\n")), 'the interrupted dense call left a result:\n%s', output);
  assert (! isempty (regexp (output, 'Surrogates: \d+ of 1000000 done, about \d+ s left\.', 'once')), ...
          'no progress line showed before the interrupt:\n%s', output);
  % vantorel_units keeps its finished units in its 'partial' file, and says
  % so.
  kept = regexp (output, 'units result 0, partial (\d+)', 'tokens', 'once');
  assert (! isempty (kept) && str2double (kept{1}) >= 1 && str2double (kept{1}) < 3, ...
          'vantorel_units did not keep its finished units:\n%s', output);
  assert (! isempty (regexp (output, ['vantorel_units: stopped after ' kept{1} ' of 3 units; they are in .*\.mat: ' ...
                                      'run the same call with ''resume'', true to go on\.'], 'once')), ...
          'vantorel_units did not say where its units are:\n%s', output);
  assert (isempty (strfind (output, 'error:')), 'the session reported an error:\n%s', output);
end
