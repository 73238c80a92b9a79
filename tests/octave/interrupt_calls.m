function [setup, calls, final] = interrupt_calls (copies, dense)
  % The session that interrupt_test and host_leak_test interrupt: long
  % calls of each MEX entry, each far longer than the wait for its
  % interrupt (a million surrogates; 8 trials repeated copies times, 20000
  % by default: 160000 trials, about 25 s of scoring on one thread, which
  % VantorelScore is given: on every core it may end before its interrupt),
  % and a last line
  % that prints which of their results exist. With dense true, one more
  % call: a single trial of 3e8 samples at 30 kHz with a spike every 22
  % samples, whose counting alone takes about half a minute. Both scores in
  % the classic form, the slow one: the robust form's 1 ms bins count fast.
  % With dense true also a vantorel_units run with a 'partial' file whose
  % first unit (three spikes, each in a trial of its own: not scored) is done at once and whose others
  % test a million surrogates each: the interrupt meets it after one unit.
  if (nargin < 1)
    copies = 20000;
  end
  if (nargin < 2)
    dense = false;
  end
  setup = {
    'tr = poisson_trials (3, 8, 2000, 1000, 30, 40, 0.9);'
    sprintf('big = repmat (tr, 1, %d);', copies)
  };
  calls = {
    'r = VantorelSignificance (1000, 2000, tr, 4, 100, 1000000, 1, ''progress'', true);'
    '[a, b, c, d] = Vantorel (1000, 2000, big, 4, 100);'
    's = VantorelScore (1000, 2000, big, 4, 100, ''threads'', 1, ''form'', ''classic'');'
  };
  final = {
    'printf (''results %d %d %d\n'', exist (''r''), exist (''a''), exist (''s''));'
    'q = VantorelScore (1000, 2000, tr, 4, 100); printf (''after: scored %d\n'', q.scored);'
  };
  if (dense)
    setup{end + 1} = 'dense = {0:22:299999999};';
    calls{end + 1} = 'ds = VantorelScore (30000, 300000000, dense, 4, 100, ''form'', ''classic'');';
    final{end + 1} = 'printf (''dense result %d\n'', exist (''ds''));';
    % Units 2 and 3 of uneven intervals (20 to 56 and 25 to 53 samples),
    % which every kind can shuffle.
    setup{end + 1} = ['partialFile = [tempname() ''.mat'']; u2 = cumsum (20 + mod ((1:2500) * 7919, 37)); ' ...
                      'u3 = cumsum (25 + mod ((1:2500) * 104729, 29)); ut = [5 3100 6200, u2, u3]; ' ...
                      'uc = [1 1 1, 2 * ones(1, numel (u2)), 3 * ones(1, numel (u3))];'];
    calls{end + 1} = ['u = vantorel_units (ut, uc, 1000, ''trialLength'', 3010, ''band'', [4 100], ''surrogates'', 1000000, ' ...
                      '''partial'', partialFile);'];
    final{end + 1} = ['pu = load (partialFile); printf (''units result %d, partial %d\n'', exist (''u''), ' ...
                      'numel (pu.finished)); delete (partialFile);'];
  end
end
