function results = build_cases ()
  % The results of every module on the path for a few inputs (a rhythm, a
  % Poisson neuron, an unscorable call), gathered in one struct, for
  % comparing two builds.
  fs = 1000;
  rhythm = poisson_trials (11, 8, 3000, fs, 30, 40, 0.8);
  flat = poisson_trials (12, 8, 3000, fs, 30, 40, 0);
  evalc ('[s1, s2, s3, s4] = Vantorel (fs, 3000, rhythm, 4, 100);');
  results.vantorel = {s1, s2, s3, s4};
  evalc ('[f1, f2, f3, f4] = Vantorel (fs, 3000, flat, 12, 200);');
  results.vantorelFlat = {f1, f2, f3, f4};
  results.score = VantorelScore (fs, 3000, rhythm, 4, 100);
  results.scoreCorrected = VantorelScore (fs, 3000, flat, 4, 100, 'overlapCorrection', true);
  results.unscorable = VantorelScore (fs, 3000, {[], []}, 4, 100);
  evalc ('r = VantorelSignificance (fs, 3000, rhythm, 4, 100, 40, 7);');
  results.shuffle = r;
  evalc ('r = VantorelSignificance (fs, 3000, flat, 4, 100, 40, 7, ''jitter'', 25);');
  results.jitter = r;
end
