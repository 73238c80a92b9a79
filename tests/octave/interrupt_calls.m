function [setup, calls, final] = interrupt_calls ()
  % The session that interrupt_test and host_leak_test interrupt: long
  % calls of each MEX entry, each far longer than the wait for its
  % interrupt (a million surrogates; 160000 trials), and a last line that
  % prints which of their results exist.
  setup = {
    'tr = poisson_trials (3, 8, 2000, 1000, 30, 40, 0.9);'
    'big = repmat (tr, 1, 20000);'
  };
  calls = {
    'r = VantorelSignificance (1000, 2000, tr, 4, 100, 1000000, 1, ''progress'', true);'
    '[a, b, c, d] = Vantorel (1000, 2000, big, 4, 100);'
    's = VantorelScore (1000, 2000, big, 4, 100);'
  };
  final = {
    'printf (''results %d %d %d\n'', exist (''r''), exist (''a''), exist (''s''));'
    'q = VantorelScore (1000, 2000, tr, 4, 100); printf (''after: scored %d\n'', q.scored);'
  };
end
