function host_leak_calls (rounds)
  % Calls Vantorel along every path it has (success, problems, failed
  % compute, empty list, each kind of refusal, usage), and
  % VantorelSignificance and VantorelScore along their own, rounds times; run under valgrind by
  % host_leak_test.
  trials = lcg_trials (7, 6, 2000, 40, 3);
  calls = {
    {1000, 2000, trials, 4, 100}
    {1000, 2000, {[10 50 90]}, 4, 100}
    {1000, 2000, {[], []}, 4, 100}
    {1000, 600, trials, 12, 200}
    {1000, 2000, trials, 0, 100}
    {1000, 500, trials, 4, 100}
    {1000, 2000, {}, 4, 100}
    {1000, 2000, {[1 2], [1 NaN]}, 4, 100}
    {1000, 2000, {[1 2], int64([5 2^40])}, 4, 100}
    {1000, 2000, {[1 2], 'abc'}, 4, 100}
    {1000, 2000, {[1 2], [1 2; 3 4]}, 4, 100}
    {1000, 2000, {1, 2; 3, 4}, 4, 100}
    {1000, 2000, [1 2], 4, 100}
    {'a', 2000, trials, 4, 100}
    {1000, NaN, trials, 4, 100}
    {1000, 2000, trials, 4, 100i}
    {1000, 2000, trials, 4}
  };
  % VantorelSignificance along its paths: both kinds, each argument's
  % refusal, a refused band, an average that cannot be scored, usage and
  % too many outputs. Small K and M = 256 keep it quick under valgrind.
  fast = lcg_trials (11, 4, 600, 25, 2);
  significance_calls = {
    {1, {1000, 600, fast, 12, 200, 4, 1}}
    {1, {1000, 600, fast, 12, 200, 3, uint64(7), 'jitter', 5}}
    {1, {1000, 600, fast, 12, 200, 0, 1}}
    {1, {1000, 600, fast, 12, 200, 4, -1}}
    {1, {1000, 600, fast, 12, 200, 4, 1, 'other'}}
    {1, {1000, 600, fast, 12, 200, 4, 1, 'jitter'}}
    {1, {1000, 600, fast, 12, 200, 4, 1, 'isi-shuffle', 3}}
    {1, {1000, 600, fast, 0, 200, 4, 1}}
    {1, {1000, 600, {[], []}, 12, 200, 4, 1}}
    {1, {1000, 600, {[1 NaN]}, 12, 200, 4, 1}}
    {1, {1000, 600, fast, 12, 200}}
    {2, {1000, 600, fast, 12, 200, 4, 1}}
  };
  % VantorelScore along its paths: scored, without arrays, unscored, a
  % seconds warning, refused by the core, by the conversion, by an option,
  % and too few arguments.
  score_calls = {
    {1000, 600, fast, 12, 200}
    {1000, 600, fast, 12, 200, 'arrays', false}
    {1000, 2000, {[10 50 90]}, 4, 100}
    {1000, 2000, {[0.1 0.5 1.2]}, 4, 100}
    {1000, 500, trials, 4, 100}
    {1000, 2000, {[1 2], [1 NaN]}, 4, 100}
    {1000, 2000, trials, 4, 100, 'colour', 1}
    {1000, 2000, trials, 4, 100, 'arrays'}
    {1000, 2000}
  };
  count = 0;
  for k = 1:rounds
    for i = 1:numel (calls)
      for nout = [1 4]
        call_vantorel (nout, calls{i}{:});
        count = count + 1;
      end
    end
    % A refusal is raised as an error once every owner is gone: its path
    % is checked for leaks too.
    for i = 1:numel (significance_calls)
      try
        call_significance (significance_calls{i}{1}, significance_calls{i}{2}{:});
      catch
      end
      count = count + 1;
    end
    for i = 1:numel (score_calls)
      try
        call_entry (@VantorelScore, 1, score_calls{i}{:});
      catch
      end
      count = count + 1;
    end
  end
  printf ('host_leak_calls: %d calls\n', count);
end
