function r = core_results (fs, trial_length, trials, fmin, fmax)
  % The core library's results for integer-valued trials, from the
  % score_trial_file tool (path in VANTOREL_SCORE_TOOL). The frequencies
  % must be single-precision values so the tool reads them exactly.
  tool = getenv ('VANTOREL_SCORE_TOOL');
  assert (! isempty (tool), 'VANTOREL_SCORE_TOOL is not set');
  file = [tempname() '.txt'];
  fid = fopen (file, 'w');
  fprintf (fid, '%.17g %d %.17g %.17g %d\n', fs, trial_length, fmin, fmax, numel (trials));
  for k = 1:numel (trials)
    fprintf (fid, '%d', numel (trials{k}));
    fprintf (fid, ' %d', trials{k});
    fprintf (fid, '\n');
  end
  fclose (fid);
  [status, out] = system (sprintf ('"%s" "%s"', tool, file));
  delete (file);
  assert (status == 0, 'score_trial_file failed:\n%s', out);
  v = str2double (strsplit (strtrim (out), "\n"));
  r.status = v(1);
  r.M = v(2);
  r.score = v(3);
  r.confidence = v(4);
  r.frequency = v(5);
  pos = 6;
  names = {'spectrum', 'averaged', 'flattened'};
  for i = 1:3
    n = v(pos);
    r.(names{i}) = v(pos + 1 : pos + n);
    pos = pos + 1 + n;
  end
  assert (pos - 1 == numel (v), 'score_trial_file printed more than expected');
end
