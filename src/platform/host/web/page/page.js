// The station's page: asks the station what it is.
fetch('state').then(r => r.json()).then(s => {
  document.getElementById('state').textContent = 'mthell ' + s.version + ', ' + s.source;
});
