function run_groups (file, groups)
  % Runs each test group (a function handle), reports each, and ends with
  % one "N passed, N failed" line; raises an error when any group failed,
  % so octave-cli exits non-zero.
  failed = 0;
  for i = 1:numel (groups)
    name = func2str (groups{i});
    try
      groups{i} ();
      printf ('%s: %s ok\n', file, name);
    catch err
      failed = failed + 1;
      printf ('%s: %s FAILED\n%s\n', file, name, err.message);
    end
  end
  printf ('%d passed, %d failed\n', numel (groups) - failed, failed);
  if (failed > 0)
    error ('%s: %d of %d groups failed', file, failed, numel (groups));
  end
end
