function state = data_warnings_off ()
  % Turns off the warnings a result raises about its data (too few spikes,
  % a rhythm locked to the trials, ...), which an example may truly meet,
  % and returns the warning state to restore. Any other warning (a misused
  % function, events in the wrong unit) still shows in lastwarn.
  state = warning ();
  for id = {'vantorel:envelopeFlattened', 'vantorel:fewSpikes', 'vantorel:bandEdge', ...
            'vantorel:peakRemains', 'vantorel:lockedToTrials', 'vantorel:stampsPastEnd'}
    warning ('off', id{1});
  end
end
